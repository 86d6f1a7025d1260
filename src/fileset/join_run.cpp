// Decided here, where the rules leave room:
// - The count is read like "%d" but held without overflow: a count of 1000 or more joins
//   parts 1 to 999 and then fails with status 8, however many digits it has.
// - A read error in the index is a read failure (status 4), not a missing number: a count cut
//   short by it would join too few parts.
// - The whole file's close is checked, as every written file's is; with --sync the whole and
//   then its directory are flushed to the device, and a flush that fails is status 5.
// - The join never reads the file it writes: the whole file is guarded, so an index or a part
//   that is the whole file (a link to it, or the whole file's own name as a missing member)
//   ends the run with status 2 before a byte of it is read.
// - With overwrite, an existing whole file keeps its bytes until the index has given a count
//   and every part up to it is a regular file that can be opened for reading and is not the
//   whole file, and the count needs no part past 999: a join that cannot finish, where that can
//   be known without reading a part, must not destroy the file it was asked to replace. So a
//   FIFO part, whose bytes are unknown until read, is refused with overwrite (and blocks
//   nothing); without it, a FIFO part is read as it comes, as a download into one would be.
// - The whole file never gets read or write bits that the index or a part lacks.
// - Everything a run holds is made before it opens anything: the names, the tables of
//   identities and sums, the room for a sums file's line, and a look that it can hold its files
//   open at once. Memory that cannot be had is the whole file that cannot be opened (status 3),
//   with nothing touched; once the run has opened a file, nothing is allocated, so no failure to
//   get memory can end it halfway. A join makes sure of the whole file, the index and one
//   more, the sums file or a part, even where the count turns out to be 0.

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/failures.h"
#include "cli/run_settings.h"
#include "file_set.h"
#include "fileio/copy_bytes.h"
#include "fileio/guard.h"
#include "fileio/open_file.h"
#include "fileio/progress.h"
#include "fileio/reserve_streams.h"
#include "join_sums.h"
#include "platform/platform.h"
#include "runs.h"
#include "streams_in_set.h"

namespace {

std::int64_t read_part_count(std::FILE* index, const char* index_name) {
    int c = std::getc(index);
    while (c != EOF && std::isspace(c))
        c = std::getc(index);
    bool negative = c == '-';
    if (c == '-' || c == '+') c = std::getc(index);
    bool any_digit = false;
    std::int64_t count = 0;
    for (; c != EOF && std::isdigit(c); c = std::getc(index)) {
        any_digit = true;
        // Saturate: every count past the last part number fails the same way.
        if (count <= INT32_MAX) count = count * 10 + (c - '0');
    }
    if (std::ferror(index)) read_failed();
    if (!any_digit) cannot_read_index(index_name);
    if (count > INT32_MAX) count = INT32_MAX + std::int64_t{1};
    return negative ? -count : count;
}

// What the parts up to the count hold together, for the progress line; -1 where it cannot be
// known before they are read (a part missing, or a FIFO).
std::int64_t size_of_parts(set_names& names, std::int64_t part_count) {
    std::int64_t total = 0;
    for (std::int64_t n = 1; n <= part_count && n <= MAX_PART_NUMBER; ++n) {
        file_identity part;
        if (!identify_name(name_part(names, static_cast<int>(n)), true, part) || !part.regular) {
            return -1;
        }
        total += part.size;
    }
    return total;
}

}  // namespace

void join_run(const process_start& start) {
    const char* whole_name = run_settings.whole_name.c_str();
    refuse_own_member(whole_name);
    set_names names = name_set(whole_name);
    file_guard guard = start_guard(start);
    join_sums sums = start_join_sums();
    refuse_streams_in_set(guard, names);
    // The whole file, the index, and the sums file or a part: never more at once.
    bool sums_read = run_settings.sums || !name_is_free(names.sums.c_str());
    reserve_streams(
        {whole_name, names.index.c_str(), sums_read ? names.sums.c_str() : name_part(names, 1)});

    // Without overwrite it is created before the index is read, as sets and scripts expect: a
    // bad index leaves it empty.
    std::FILE* whole = open_whole_to_join(guard, whole_name);

    const char* index_name = names.index.c_str();
    std::FILE* index = open_index_to_read(guard, index_name);
    std::int64_t part_count = read_part_count(index, index_name);
    refuse_streams_in_parts(guard, names,
                            static_cast<int>(std::min<std::int64_t>(part_count, MAX_PART_NUMBER)));
    read_join_sums(sums, guard, names, whole_name, index, part_count);
    if (run_settings.overwrite) {
        for (std::int64_t n = 1; n <= part_count && n <= MAX_PART_NUMBER; ++n)
            check_part_ahead(sums, guard, names, static_cast<int>(n));
        if (part_count > MAX_PART_NUMBER) too_many_parts();
        check_whole_ahead(sums, whole_name);
        empty_whole(guard, whole, whole_name);
    }
    progress_meter meter = start_progress(progress_shown() ? size_of_parts(names, part_count) : -1);
    if (run_settings.verbose) print_text(stdout, "%" PRId64 " parts => whole\n", part_count + 1);
    list_file(meter, index_name);
    if (sums.name != nullptr) list_file(meter, sums.name);

    for (std::int64_t n = 1; n <= part_count; ++n) {
        if (n > MAX_PART_NUMBER) too_many_parts();
        const char* name = name_part(names, static_cast<int>(n));
        std::FILE* part = open_part_to_read(guard, name);
        list_file(meter, name);
        sums_fed fed = start_part_sum(sums);
        copy_bytes(part, whole, -1, fed, &meter);
        std::fclose(part);
        check_part_sum(sums, name, static_cast<int>(n));
    }

    check_whole_sum(sums, whole_name);
    if (!close_whole(guard, whole)) write_failed();
    count_flushed(meter);
    if (run_settings.sync && !flush_directory_of(whole_name)) write_failed();
    clear_progress(meter);
    std::fclose(index);
}
