// The file set: how the index, the part files and the sums file are named from the whole
// file's name. report.doc gives the index report.000, parts report.001 ... and report.sha256.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fileio/progress.h"

constexpr int MAX_PART_NUMBER = 999;

// Position of the last '.' anywhere in name, directories included, or its length.
std::size_t base_length(std::string_view name);

// The base name of whole_name followed by "." and number in three digits.
std::string part_name(std::string_view whole_name, int number);

// The base name of whole_name followed by ".sha256": the set's sums file, beside its index.
std::string sums_file_name(std::string_view whole_name);

// The names of a set's files, made before the run opens anything, so that no name is made while
// it runs: the index's, the sums file's, and one that each part's name is written into in turn.
struct set_names {
    std::string index;
    std::string sums;
    std::string part;
};
set_names name_set(std::string_view whole_name);

// The name of member number (0 the index), written into names.part: it stays until the next.
const char* name_part(set_names& names, int number);

// True when the text after the last '.' is exactly three decimal digits: the name is itself
// a member of its own set, so a run with overwrite would truncate what it reads.
bool is_member_name(std::string_view name);

// With overwrite, a file argument that is a member of its own set would have a run truncate
// a file it still has to read, and with --sums, one named like its own sums file would be the
// sums file: both are refused with status 2 before anything is opened.
void refuse_own_member(const char* whole_name);

// With -v, names a file of the set on standard output as the run comes to it, after taking the
// progress line off the terminal.
void list_file(progress_meter& meter, const char* name);
