// The command line: the option walk that fills run_settings, the usage text, and the check
// that the listing a successful run wrote reached standard output.
#pragma once

#include <cstdio>

#include "run_settings.h"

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
