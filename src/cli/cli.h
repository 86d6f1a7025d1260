// Command-line front end: the run settings, the option walk and the usage text, plus the
// one way every part of the tool ends a run that has failed and the check of the listing that
// ends one that has succeeded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr std::int32_t DEFAULT_PART_SIZE = 100000;

// Filled once by parse_command_line before any file is touched; read-only afterwards.
struct run_settings_record {
    bool split = true;
    bool verbose = false;
    bool overwrite = false;
    bool sums = false;  // --sums: a split writes the set's sums file, a join needs one
    std::int32_t part_size = DEFAULT_PART_SIZE;
    bool size_given = false;
    std::string whole_name;
};

extern run_settings_record run_settings;

// Fills run_settings from the argument vector, or prints the usage text and a complaint and
// ends the process with status 1. A lone --help (or the system's own help switch) or
// --version that names no file prints the usage text, what --sums does and where the manual
// is, or the version, on standard output and ends the process with status 0.
void parse_command_line(int count, const char* const* vector);

// Interprets one dash argument; text is the argument without its leading dash.
void apply_option(const char* text);

void print_usage(std::FILE* stream);

// A listing that did not reach standard output ends the run with status 5.
void finish_standard_output();

// Writes "parvek: " and the formatted message to standard error and ends the process with
// status. Streams still open are flushed by the exit.
[[noreturn]] void fail(int status, const char* format, ...);
