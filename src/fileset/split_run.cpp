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
// - A name the system cannot hold (too long for a name or a path) is no file: a split that
//   needs one is refused before anything is created, with or without overwrite.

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
#include "fileio/reserve_streams.h"
#include "platform/platform.h"
#include "runs.h"
#include "split_sums.h"
#include "streams_in_set.h"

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
void check_names_to_replace(file_guard& guard, set_names& names, int last, bool count_known) {
    // The first name not there, for a look at whether the directory takes new ones.
    int first_new = -1;
    bool sums_new = false;
    for (int n = 0; n <= last; ++n) {
        bool found = check_output_name(guard, name_part(names, n));
        if (!found && first_new < 0 && !sums_new) first_new = n;
        if (n == 0 && run_settings.sums && !check_output_name(guard, names.sums.c_str()) &&
            first_new < 0) {
            sums_new = true;
        }
        if (!found && !count_known && n > 0) break;
    }
    if (first_new >= 0) check_new_name(guard, name_part(names, first_new));
    if (sums_new) check_new_name(guard, names.sums.c_str());
}

// A name longer than the system takes can never be created: such a split is refused before it
// has made anything. Every member's name is as long as the index's; the sums file's is longer.
void refuse_names_that_cannot_exist(const set_names& names) {
    if (!name_can_exist(names.index.c_str())) cannot_open(names.index.c_str());
    if (run_settings.sums && !name_can_exist(names.sums.c_str())) cannot_open(names.sums.c_str());
}

}  // namespace

void split_run(const process_start& start) {
    const char* whole_name = run_settings.whole_name.c_str();
    refuse_own_member(whole_name);
    // Everything the run holds is made before it opens anything (see join_run.cpp).
    set_names names = name_set(whole_name);
    file_guard guard = start_guard(start);
    split_sums sums = start_split_sums(names);
    refuse_streams_in_set(guard, names);
    if (run_settings.sums) {
        reserve_streams({whole_name, names.index.c_str(), names.sums.c_str(), name_part(names, 1)});
    } else {
        reserve_streams({whole_name, names.index.c_str(), name_part(names, 1)});
    }

    std::FILE* whole = open_whole_to_split(guard, whole_name);
    std::int64_t size = guard.whole.regular ? guard.whole.size : -1;
    int last = size < 0 ? MAX_PART_NUMBER : parts_to_open(size);
    refuse_names_that_cannot_exist(names);
    if (size >= 0) refuse_streams_in_parts(guard, names, last);
    if (run_settings.overwrite) check_names_to_replace(guard, names, last, size >= 0);
    stale_sums stale = look_at_sums_names(guard, sums, names, whole_name);
    remove_stale_sums(guard, stale);
    progress_meter meter = start_progress(size);

    const char* index_name = names.index.c_str();
    std::FILE* index = open_member(guard, index_name);
    list_file(meter, index_name);
    if (run_settings.sums) {
        create_split_sums(guard, sums);
        list_file(meter, sums.name);
    }

    int part_count = 0;
    for (int n = 1;; ++n) {
        if (n > MAX_PART_NUMBER) too_many_parts();
        part_count = n;
        const char* name = name_part(names, n);
        std::FILE* part = open_part_to_write(guard, name);
        list_file(meter, name);
        sums_fed fed = start_part_sum(sums);
        std::int64_t copied = copy_bytes(whole, part, run_settings.part_size, fed, &meter);
        if (!close_written(part)) write_failed();
        count_flushed(meter);
        if (copied == 0) {
            // A part is created before it is known whether bytes remain for it.
            remove_file(name);
            --part_count;
            break;
        }
        keep_part_sum(sums);
        if (copied < run_settings.part_size) break;
        if (n == MAX_PART_NUMBER && source_exhausted(whole)) break;
    }

    if (std::fprintf(index, "%d\n", part_count) < 0 ||
        std::fprintf(index, "%s\n", whole_name) < 0 || !close_written(index)) {
        cannot_write_index(index_name);
    }
    write_split_sums(sums, names, whole_name, part_count);
    // The names made and removed are on the device too before the run says it is done.
    if (run_settings.sync && !flush_directory_of(index_name)) write_failed();
    clear_progress(meter);
    if (run_settings.verbose) print_text(stdout, "whole => %d parts\n", part_count + 1);
    std::fclose(whole);
}
