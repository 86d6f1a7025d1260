// A run's progress, with --progress where standard error is a terminal: one line there, redrawn
// at most four times a second, of the bytes written so far, of the total and as a percentage
// where the total is known, and the rate. With --sync a byte counts once it is on the device.
// The run holds one meter and hands it to each copy, which counts what it writes, and clears
// the line before anything else is written to either stream, and at its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct progress_meter {
    bool shown = false;           // --progress, and standard error is a terminal
    std::int64_t total = -1;      // the bytes the run writes, where known
    std::int64_t done = 0;        // counted: written, or with --sync on the device
    std::int64_t unflushed = 0;   // with --sync: written, not known to be on the device yet
    std::size_t line_length = 0;  // of the line on the terminal; 0 when none is there
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point drawn;  // when the line was last drawn
};

// Whether a run with this command line shows its progress: it may then find out its total.
bool progress_shown();

// A meter for a run that will write total bytes (-1: unknown), started now.
progress_meter start_progress(std::int64_t total);

// bytes more were written to target. With --sync, when the line is due to be redrawn, target
// is flushed to its device first (status 5 where that fails), so that the line counts only
// bytes that are there. Costs nothing where the meter is not shown.
void count_written(progress_meter& meter, std::FILE* target, std::int64_t bytes);

// With --sync: the file just closed is on its device, all that was written to it included.
void count_flushed(progress_meter& meter);

// Takes the line off the terminal, before another line is written there and at the end.
void clear_progress(progress_meter& meter);
