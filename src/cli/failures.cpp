// The statuses a run ends with and what it says, each kept here once: the table of exit
// statuses in the manual is this one. Every message is one write, so that nothing another
// process writes to the same standard error lands inside it.

#include "failures.h"

#include <cstdlib>

#include "platform/platform.h"
#include "run_settings.h"

namespace {

[[noreturn]] void end_run(int status, const char* message, const char* name = "") {
    // Not after a progress line: what a failed run leaves on the screen is its message.
    if (run_settings.progress && is_terminal(stderr)) {
        print_text(stderr, "\r%*s\r", PROGRESS_LINE_WIDTH, "");
    }
    print_text(stderr, message, name);
    std::exit(status);
}

}  // namespace

void cannot_overwrite(const char* name) {
    end_run(2, "parvek: cannot overwrite file %s\n", name);
}

void cannot_open(const char* name) {
    end_run(3, "parvek: cannot open file %s\n", name);
}

void no_memory_for_run() {
    cannot_open(run_settings.whole_name.c_str());
}

void read_failed() {
    end_run(4, "parvek: cannot read from input file\n");
}

void write_failed() {
    end_run(5, "parvek: cannot write to output file\n");
}

void cannot_read_index(const char* name) {
    end_run(6, "parvek: cannot read index in file %s\n", name);
}

void cannot_write_index(const char* name) {
    end_run(7, "parvek: cannot write index in file %s\n", name);
}

void too_many_parts() {
    end_run(8, "parvek: cannot generate more filenames\n");
}

void checksum_mismatch(const char* name) {
    end_run(9, "parvek: checksum mismatch in file %s\n", name);
}

void cannot_read_sums(const char* name) {
    end_run(9, "parvek: cannot read sums in file %s\n", name);
}

void listing_in_set(const char* name) {
    // What standard output still holds would be flushed into that file by the exit.
    drop_standard_output();
    end_run(2, "parvek: cannot overwrite file %s\n", name);
}

void errors_in_set() {
    // Standard output may go into the same file.
    drop_standard_output();
    std::exit(2);
}
