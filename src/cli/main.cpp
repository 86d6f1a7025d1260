/*
 * Parses the command line, then splits or joins; failures exit inside those calls.
 */
#include "cli.h"
#include "fileset/fileset.h"

int main(int argc, char** argv) {
    parse_command_line(argc, argv);
    if (run_settings.split) {
        split_run();
    } else {
        join_run();
    }
    return 0;
}
