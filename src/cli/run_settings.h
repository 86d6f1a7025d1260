// The run settings: what the command line asked for. Filled once by parse_command_line before
// any file is touched, and only read afterwards, by every module.
#pragma once

#include <cstdint>
#include <string>

constexpr std::int64_t DEFAULT_PART_SIZE = 100000;
// The largest part: a part may be as large as any file the system can hold.
constexpr std::int64_t MAX_PART_SIZE = INT64_MAX;

struct run_settings_record {
    bool split = true;
    bool verbose = false;
    bool overwrite = false;
    bool sums = false;      // --sums: a split writes the set's sums file, a join needs one
    bool sync = false;      // --sync: every file written is on its device before the run ends
    bool progress = false;  // --progress: a line on a terminal tells how far the run has come
    std::int64_t part_size = DEFAULT_PART_SIZE;
    bool size_given = false;
    std::string whole_name;
};

extern run_settings_record run_settings;

// The longest line --progress draws, so that a failure can clear it without the run's meter.
constexpr int PROGRESS_LINE_WIDTH = 60;
