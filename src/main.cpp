#include "cli/command_line.h"
#include "cli/failures.h"
#include "cli/run_settings.h"
#include "fileset/runs.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    if (const char* null_device = start_process(argc, argv)) cannot_open(null_device);
    parse_command_line(argc, argv);
    if (run_settings.split) {
        split_run();
    } else {
        join_run();
    }
    finish_standard_output();
    return 0;
}
