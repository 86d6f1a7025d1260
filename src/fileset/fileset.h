// The file set: how the index and part files are named from the whole file's name, and the
// two runs that walk a set. report.doc gives the index report.000 and parts report.001 ...
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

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
// a file it still has to read, and with --sums, one named like its own sums file would be the
// sums file: both are refused with status 2 before anything is opened.
void refuse_own_member();

// A sums file, in the format sha256sum writes and checks: one line per file, its sum in
// lowercase hexadecimal, two spaces and its name; a name holding a backslash, a newline or a
// carriage return is escaped, and its line begins with a backslash.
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

// The sums of a run, in the set's sums file (sums_file_name). A split with --sums writes it; a
// join that finds one, or is given --sums, checks the set against it. A file it names whose
// bytes differ ends the run with status 9, "checksum mismatch in file NAME", as does a sums
// file it cannot read ("cannot read sums in file NAME"). Each returns only on success.
//
// A split: prepare_split_sums before the index is created, with the looks at the other names;
// create_split_sums right after the index. start_part_sum before the copy of each part, and
// keep_part_sum once the part is known to stay; write_split_sums once the index is written.
void prepare_split_sums(const char* whole_name);
void create_split_sums(const char* whole_name);
void start_part_sum();
void keep_part_sum();
void write_split_sums(const char* whole_name, int part_count);

// A join: read_join_sums once the index has given its count; it also checks the index. With
// overwrite, before the old whole is emptied, check_part_ahead for each part (which reads and
// checks it where parts are checked, and otherwise only looks at it), then check_whole_ahead.
// In the copy pass, start_part_sum before each part, check_part_sum after it, and
// check_whole_sum at the end.
void read_join_sums(const char* whole_name, std::FILE* index, std::int64_t part_count);
void check_part_ahead(const char* whole_name, int number);
void check_whole_ahead(const char* whole_name);
void check_part_sum(const char* name, int number);
void check_whole_sum(const char* whole_name);

// Lists the run's sums file, when it has one, on standard output: after the index, with -v.
void list_sums_file();

// Both return only on success; every failure ends the process with its status.
void split_run();
void join_run();
