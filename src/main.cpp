#include "cli/cli.h"
#include "fileio/fileio.h"
#include "fileset/fileset.h"

int main(int argc, char** argv) {
    start_process(argc, argv);
    parse_command_line(argc, argv);
    if (run_settings.split) {
        split_run();
    } else {
        join_run();
    }
    finish_standard_output();
    return 0;
}
