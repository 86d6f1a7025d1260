// A sums file, in the format sha256sum writes and checks: one line per file, its sum in
// lowercase hexadecimal, two spaces and its name; a name holding a backslash, a newline or a
// carriage return is escaped, and its line begins with a backslash.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "file_set.h"
#include "fileio/sha256.h"

struct sums_entry {
    std::string name;  // as listed, unescaped
    sha256_digest digest;
};

// The line, LF included, for the file at name, without its directory.
std::string sums_line(std::string_view name, const sha256_digest& digest);

// One line, without its LF: "HEX  NAME", "HEX *NAME" or "SHA256 (NAME) = HEX", hex in either
// case, and a CR at its end dropped. An empty line and a '#' comment are skipped.
enum class sums_line_kind { entry, skipped, unreadable };
sums_line_kind read_sums_line(std::string_view line, sums_entry& entry);

// Far longer than any line a file's name can make, on any system.
constexpr std::size_t SUMS_LINE_LIMIT = 1 << 20;

// Reads a sums file from where stream stands to its end, a line at a time, and gives each sum
// it lists to take, in order. False when a line is none of the forms or longer than
// SUMS_LINE_LIMIT, when no line gives a sum (an empty file), or when a read fails, which the
// stream's error indicator then tells: the caller reports that the sums cannot be read.
bool read_sums(std::FILE* stream, const std::function<void(const sums_entry&)>& take);

// Which file of the set of whole_name a listed name is, by the name's last path component: the
// number of a member (0 for the index), SUMS_WHOLE for the whole file, or -1 for another file.
constexpr int SUMS_WHOLE = MAX_PART_NUMBER + 1;
int member_listed(std::string_view listed, std::string_view whole_name);
