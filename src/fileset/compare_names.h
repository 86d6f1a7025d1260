// Names compared as the system finds files by them: a path read lexically, and two names taken
// for one file where the filesystem folds case.
#pragma once

#include <string>
#include <string_view>

// The path read lexically, as the system would find it by name before following any link: each
// "." and empty component dropped, each ".." taking the component before it away, separators
// as '/'. A path that a directory may be put before gets directory first, which ends where a
// name may follow (with its separator, or empty for the current directory).
std::string lexical_path(std::string_view directory, std::string_view path);

// Whether two names differ at most in the case of the letters A to Z.
bool equal_but_for_case(std::string_view a, std::string_view b);

// Whether two names are one file's as the filesystem compares them: the same name (ignoring
// case on Windows), or names that differ only in the case of the letters A to Z and lead to one
// file there, as on a FAT or exFAT filesystem. Only the second looks at the files, by name.
bool names_one_file(std::string_view a, std::string_view b);
