// Decided here, where the rules leave room:
// - Every written file's close is checked: buffered bytes reach the disk only then, and a
//   full disk must not end in status 0.
// - Exactly 999 full parts is a complete set; only a byte beyond them needs a part 1000.
// - The index is closed, and so known to be written, before verbose reports the count.

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "fileio/fileio.h"
#include "fileset.h"

void split_run() {
    refuse_own_member();
    const char* whole_name = run_settings.whole_name.c_str();
    std::FILE* whole = open_file(whole_name, false);
    make_unbuffered(whole);
    guard_file(whole, whole_name);

    std::string index_name = part_name(whole_name, 0);
    std::FILE* index = open_file(index_name.c_str(), true);
    if (run_settings.verbose) std::printf("%s\n", index_name.c_str());

    int part_count = 0;
    for (int n = 1;; ++n) {
        if (n > MAX_PART_NUMBER) fail(8, "cannot generate more filenames");
        part_count = n;
        std::string name = part_name(whole_name, n);
        std::FILE* part = open_file(name.c_str(), true);
        make_unbuffered(part);
        if (run_settings.verbose) std::printf("%s\n", name.c_str());
        std::int32_t copied = copy_bytes(whole, part, run_settings.part_size);
        if (!close_written(part)) fail(5, "cannot write to output file");
        if (copied < run_settings.part_size) {
            // A part is created before it is known whether bytes remain for it.
            if (copied == 0) {
                remove_file(name.c_str());
                --part_count;
            }
            break;
        }
        if (n == MAX_PART_NUMBER && source_exhausted(whole)) break;
    }

    if (std::fprintf(index, "%d\n", part_count) < 0 ||
        std::fprintf(index, "%s\n", whole_name) < 0 || !close_written(index)) {
        fail(7, "cannot write index in file %s", index_name.c_str());
    }
    if (run_settings.verbose) std::printf("whole => %d parts\n", part_count + 1);
    std::fclose(whole);
}
