// The file set: how the index and part files are named from the whole file's name, and the
// two runs that walk a set. report.doc gives the index report.000 and parts report.001 ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fileio/fileio.h"

constexpr int MAX_PART_NUMBER = 999;

// Position of the last '.' anywhere in name, directories included, or its length.
std::size_t base_length(std::string_view name);

// The base name of whole_name followed by "." and number in three digits.
std::string part_name(std::string_view whole_name, int number);

// The base name of whole_name followed by ".sha256": the set's sums file, beside its index.
std::string sums_file_name(std::string_view whole_name);

// True when the text after the last '.' is exactly three decimal digits: the name is itself
// a member of its own set, so a run with overwrite would truncate what it reads.
bool is_member_name(std::string_view name);

// With overwrite, a file argument that is a member of its own set would have a run truncate
// a file it still has to read: refused with status 2 before anything is opened.
void refuse_own_member();

// A sums file, in the format sha256sum writes and checks: one line per file, its sum in
// lowercase hexadecimal, two spaces and its name; a name holding a backslash, a newline or a
// carriage return is escaped, and its line begins with a backslash. Names match by their last
// path component, so a line names a file of the set whatever directory either is given in.
struct sums_entry {
    std::string name;  // as listed, unescaped
    sha256_digest digest;
};

// The line, LF included, for the file at name, without its directory.
std::string sums_line(std::string_view name, const sha256_digest& digest);

// Reads every sum in a sums file's bytes: lines "HEX  NAME", "HEX *NAME" and "SHA256 (NAME) =
// HEX", hex in either case, each ending in LF or CR LF; empty lines and '#' comments are
// skipped. False when a line is none of these, or when no line gives a sum (an empty file):
// the caller reports that the sums cannot be read.
bool read_sums(std::string_view text, std::vector<sums_entry>& entries);

// True when a line names the file at name. A set's own sums file names its index, and then
// has to name every part too.
bool listed_in_sums(const std::vector<sums_entry>& sums, std::string_view name);

// True when a line names the file at name and every line that names it gives digest.
bool matches_sums(const std::vector<sums_entry>& sums, std::string_view name,
                  const sha256_digest& digest);

// Both return only on success; every failure ends the process with its status.
void split_run();
void join_run();
