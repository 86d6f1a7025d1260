/*
 * Prepares the process, then carries out one split or join chosen by the command line.
 */
#include <new>

#include "cli/command_line.h"
#include "cli/failures.h"
#include "cli/run_settings.h"
#include "fileset/runs.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // Installed first, so failed allocations in later steps reach this handler.
    std::set_new_handler(no_memory_for_run);
    process_start start = start_process(argc, argv);
    if (start.failed != nullptr) cannot_open(start.failed);
    parse_command_line(argc, argv);
    if (run_settings.split) {
        split_run(start);
    } else {
        join_run(start);
    }
    // Must follow the run, which may print its part count last.
    finish_standard_output();
    return 0;
}
