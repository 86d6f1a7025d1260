// Decided here, where the rules leave room:
// - Every written file's close is checked: buffered bytes reach the disk only then, and a
//   full disk must not end in status 0.
// - Exactly 999 full parts is a complete set; only a byte beyond them needs a part 1000.
// - The index is closed, and so known to be written, before verbose reports the count.
// - A run that cannot finish must not start where that is known: a regular whole file's size
//   says how many parts it needs, so one that needs more than 999 fails before anything is
//   created, and with overwrite every name the run will write is checked before anything is
//   emptied: what is there, whether it can be opened for writing, and whether a name that is
//   not there yet can be made. A pipe's length is unknown: its split fails only when it gets
//   there, as does a whole file that grows while it is split, and its names are looked at up to
//   the first part that is not there; past it, each is checked only as it is opened.

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "fileio/fileio.h"
#include "fileset.h"
#include "platform/platform.h"

namespace {

// The number of names a split of size bytes opens for parts: a part is created before it is
// known whether bytes remain for it, so a size that is a multiple gets one more, which is
// found empty and deleted. Part 1000 is never opened.
int parts_to_open(std::int64_t size) {
    std::int64_t full = size / run_settings.part_size;
    if (full > MAX_PART_NUMBER || (full == MAX_PART_NUMBER && size % run_settings.part_size != 0)) {
        fail(8, "cannot generate more filenames");
    }
    return full == MAX_PART_NUMBER ? MAX_PART_NUMBER : static_cast<int>(full) + 1;
}

// With overwrite: the index (and the sums file, with --sums) and parts 1 to last, where the
// count is known, and otherwise the index and every part up to the first that is not there.
void check_names_to_replace(const char* whole_name, int last, bool count_known) {
    std::string first_new;
    auto there = [&](const std::string& name) {
        if (check_output_name(name.c_str())) return true;
        if (first_new.empty()) first_new = name;
        return false;
    };
    for (int n = 0; n <= last; ++n) {
        bool found = there(part_name(whole_name, n));
        if (n == 0 && run_settings.sums) there(sums_file_name(whole_name));
        if (!found && !count_known && n > 0) break;
    }
    if (!first_new.empty()) check_new_name(first_new.c_str());
}

}  // namespace

void split_run() {
    refuse_own_member();
    const char* whole_name = run_settings.whole_name.c_str();
    std::FILE* whole = open_file(whole_name, false);
    make_unbuffered(whole);
    guard_file(whole, whole_name);
    std::int64_t size = guarded_size();
    int last = size < 0 ? MAX_PART_NUMBER : parts_to_open(size);
    if (run_settings.overwrite) check_names_to_replace(whole_name, last, size >= 0);
    prepare_split_sums(whole_name);

    std::string index_name = part_name(whole_name, 0);
    std::FILE* index = open_file(index_name.c_str(), true);
    if (run_settings.verbose) print_text(stdout, "%s\n", index_name.c_str());
    create_split_sums(whole_name);
    if (run_settings.verbose) list_sums_file();

    int part_count = 0;
    for (int n = 1;; ++n) {
        if (n > MAX_PART_NUMBER) fail(8, "cannot generate more filenames");
        part_count = n;
        std::string name = part_name(whole_name, n);
        std::FILE* part = open_file(name.c_str(), true);
        make_unbuffered(part);
        if (run_settings.verbose) print_text(stdout, "%s\n", name.c_str());
        start_part_sum();
        std::int32_t copied = copy_bytes(whole, part, run_settings.part_size);
        end_holes(part);
        if (!close_written(part)) fail(5, "cannot write to output file");
        if (copied == 0) {
            // A part is created before it is known whether bytes remain for it.
            remove_file(name.c_str());
            --part_count;
            break;
        }
        keep_part_sum();
        if (copied < run_settings.part_size) break;
        if (n == MAX_PART_NUMBER && source_exhausted(whole)) break;
    }

    if (std::fprintf(index, "%d\n", part_count) < 0 ||
        std::fprintf(index, "%s\n", whole_name) < 0 || !close_written(index)) {
        fail(7, "cannot write index in file %s", index_name.c_str());
    }
    write_split_sums(whole_name, part_count);
    if (run_settings.verbose) print_text(stdout, "whole => %d parts\n", part_count + 1);
    std::fclose(whole);
}
