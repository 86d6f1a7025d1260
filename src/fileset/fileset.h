// The file set: how the index and part files are named from the whole file's name, and the
// two runs that walk a set. report.doc gives the index report.000 and parts report.001 ...
#pragma once

#include <string>
#include <string_view>

constexpr int MAX_PART_NUMBER = 999;

// Position of the last '.' anywhere in name, directories included, or its length.
std::size_t base_length(std::string_view name);

// The base name of whole_name followed by "." and number in three digits.
std::string part_name(std::string_view whole_name, int number);

// True when the text after the last '.' is exactly three decimal digits: the name is itself
// a member of its own set, so a run with overwrite would truncate what it reads.
bool is_member_name(std::string_view name);

// With overwrite, a file argument that is a member of its own set would have a run truncate
// a file it still has to read: refused with status 2 before anything is opened.
void refuse_own_member();

// Both return only on success; every failure ends the process with its status.
void split_run();
void join_run();
