// A sums file, in the format sha256sum writes and checks: one line per file, its sum in
// lowercase hexadecimal, two spaces and its name; a name holding a backslash, a newline or a
// carriage return is escaped, and its line begins with a backslash.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "file_set.h"
#include "fileio/sha256.h"

struct sums_entry {
    std::string name;  // as listed, unescaped
    sha256_digest digest;
};

// Writes the line, LF included, for the file at name, without its directory; a failure shows in
// the stream's error indicator.
void write_sums_line(std::FILE* stream, std::string_view name, const sha256_digest& digest);

// One line, without its LF: "HEX  NAME", "HEX *NAME" or "SHA256 (NAME) = HEX", hex in either
// case, and a CR at its end dropped. An empty line and a '#' comment are skipped.
enum class sums_line_kind { entry, skipped, unreadable };
sums_line_kind read_sums_line(std::string_view line, sums_entry& entry);

// The longest name a file of a set may have, on any system: a path of 32767 UTF-16 units, as
// Windows allows with long paths, each of up to 3 bytes in UTF-8.
constexpr std::size_t LONGEST_NAME = 32767 * 3;

// Longer than any line that names a file of a set: the escaped tag form's leading backslash,
// "SHA256 (", ") = ", the 64 digits and a CR around the longest name with each of its bytes
// escaped. The same on every system, so that a sums file reads alike everywhere.
constexpr std::size_t SUMS_LINE_LIMIT = 256 * 1024;
static_assert(SUMS_LINE_LIMIT > 9 + 4 + 64 + 1 + 2 * LONGEST_NAME, "room for the longest line");

// What reading a sums file holds: its line and the name in it, each made as long as a line may
// be before the run opens anything, and never grown.
struct sums_reader {
    std::string line;
    sums_entry entry;
};
sums_reader start_sums_reader();

// Reads the next line of stream into reader.line, and reads that into reader.entry: the kind of
// line, or ended at the end of the file. A line longer than SUMS_LINE_LIMIT is unreadable, and
// is read no further; so is any line after a failed read, which the stream's error indicator
// then tells.
enum class sums_step { entry, skipped, unreadable, ended };
sums_step next_sums_line(std::FILE* stream, sums_reader& reader);

// Reads a sums file from where stream stands to its end, a line at a time, and gives each sum
// it lists to take, in order. False when a line is none of the forms or longer than
// SUMS_LINE_LIMIT, when no line gives a sum (an empty file), or when a read fails, which the
// stream's error indicator then tells: the caller reports that the sums cannot be read.
template <typename Take>
bool read_sums(std::FILE* stream, sums_reader& reader, Take&& take) {
    bool any = false;
    for (;;) {
        switch (next_sums_line(stream, reader)) {
            case sums_step::entry:
                any = true;
                take(static_cast<const sums_entry&>(reader.entry));
                break;
            case sums_step::skipped:
                break;
            case sums_step::unreadable:
                return false;
            case sums_step::ended:
                return any;
        }
    }
}

// Which file of the set of whole_name a listed name is: the number of a member (0 for the
// index), SUMS_WHOLE for the whole file, or -1 for another file. A line names a file by its
// path when its name, read lexically from the sums file's directory, is that file's name; a
// file that no line names so is named by the lines whose last path component is its name's.
constexpr int SUMS_WHOLE = MAX_PART_NUMBER + 1;
struct listed_name {
    int by_path = -1;
    // by_path differs from the name only in the case of letters A to Z: it names that file only
    // where both lead to one file (named_by_path tells).
    bool case_only = false;
    int by_component = -1;
    std::string path;  // the listed name after the sums file's directory
};
listed_name member_listed(std::string_view listed, std::string_view whole_name);

// The file a line names by its path, looking at the files for a name that differs in case only;
// -1 for none. Listed names are never opened.
int named_by_path(const listed_name& name, std::string_view whole_name);
