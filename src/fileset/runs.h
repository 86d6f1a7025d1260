// The two runs that walk a file set. Both return only on success; every failure ends the
// process with its status.
#pragma once

#include "platform/platform.h"

// Each is handed what the process started with: the stand-ins of closed standard streams, which
// are no file of the run.

// Cuts run_settings.whole_name into the index, the parts and, with --sums, the sums file.
void split_run(const process_start& start);

// Joins the set of run_settings.whole_name back into the whole file, checking it against the
// set's sums file where there is one.
void join_run(const process_start& start);
