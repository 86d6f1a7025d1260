// Decided here, where the rules leave room:
// - Every written file's close is checked: buffered bytes reach the disk only then, and a
//   full disk must not end in status 0. With --sync each is on its device before it is closed,
//   and the directory once the last name is made or removed; a flush that fails is a failed
//   write, status 5 (7 for the index).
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

#include "cli/failures.h"
#include "cli/run_settings.h"
#include "file_set.h"
#include "fileio/copy_bytes.h"
#include "fileio/guard.h"
#include "fileio/look_ahead.h"
#include "fileio/open_file.h"
#include "fileio/progress.h"
#include "platform/platform.h"
#include "runs.h"
#include "split_sums.h"

namespace {

// The number of names a split of size bytes opens for parts: a part is created before it is
// known whether bytes remain for it, so a size that is a multiple gets one more, which is
// found empty and deleted. Part 1000 is never opened.
int parts_to_open(std::int64_t size) {
    std::int64_t full = size / run_settings.part_size;
    if (full > MAX_PART_NUMBER || (full == MAX_PART_NUMBER && size % run_settings.part_size != 0)) {
        too_many_parts();
    }
    return full == MAX_PART_NUMBER ? MAX_PART_NUMBER : static_cast<int>(full) + 1;
}

// With overwrite: the index (and the sums file, with --sums) and parts 1 to last, where the
// count is known, and otherwise the index and every part up to the first that is not there.
void check_names_to_replace(file_guard& guard, const char* whole_name, int last, bool count_known) {
    std::string first_new;
    auto there = [&](const std::string& name) {
        if (check_output_name(guard, name.c_str())) return true;
        if (first_new.empty()) first_new = name;
        return false;
    };
    for (int n = 0; n <= last; ++n) {
        bool found = there(part_name(whole_name, n));
        if (n == 0 && run_settings.sums) there(sums_file_name(whole_name));
        if (!found && !count_known && n > 0) break;
    }
    if (!first_new.empty()) check_new_name(guard, first_new.c_str());
}

}  // namespace

void split_run() {
    const char* whole_name = run_settings.whole_name.c_str();
    refuse_own_member(whole_name);
    file_guard guard = start_guard();
    std::FILE* whole = open_whole_to_split(guard, whole_name);
    std::int64_t size = guard.whole.regular ? guard.whole.size : -1;
    int last = size < 0 ? MAX_PART_NUMBER : parts_to_open(size);
    if (run_settings.overwrite) check_names_to_replace(guard, whole_name, last, size >= 0);
    stale_sums stale = look_at_sums_names(guard, whole_name);
    progress_meter meter = start_progress(size);

    std::string index_name = part_name(whole_name, 0);
    std::FILE* index = open_member(guard, index_name.c_str());
    list_file(meter, index_name);
    split_sums sums;
    if (run_settings.sums) sums = create_split_sums(guard, whole_name);
    if (sums.file != nullptr) list_file(meter, sums.name);

    int part_count = 0;
    for (int n = 1;; ++n) {
        if (n > MAX_PART_NUMBER) too_many_parts();
        part_count = n;
        std::string name = part_name(whole_name, n);
        std::FILE* part = open_part_to_write(guard, name.c_str());
        list_file(meter, name);
        sums_fed fed = start_part_sum(sums);
        std::int64_t copied = copy_bytes(whole, part, run_settings.part_size, fed, &meter);
        if (!close_written(part)) write_failed();
        count_flushed(meter);
        if (copied == 0) {
            // A part is created before it is known whether bytes remain for it.
            remove_file(name.c_str());
            --part_count;
            break;
        }
        keep_part_sum(sums);
        if (copied < run_settings.part_size) break;
        if (n == MAX_PART_NUMBER && source_exhausted(whole)) break;
    }

    if (std::fprintf(index, "%d\n", part_count) < 0 ||
        std::fprintf(index, "%s\n", whole_name) < 0 || !close_written(index)) {
        cannot_write_index(index_name.c_str());
    }
    write_split_sums(sums, whole_name, part_count);
    remove_stale_sums(stale);
    // The names made and removed are on the device too before the run says it is done.
    if (run_settings.sync && !flush_directory_of(index_name.c_str())) write_failed();
    clear_progress(meter);
    if (run_settings.verbose) print_text(stdout, "whole => %d parts\n", part_count + 1);
    std::fclose(whole);
}
