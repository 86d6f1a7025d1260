// Decided here, where the rules leave room:
// - A join without --sums looks for the sums file only where a name is taken; one there that
//   cannot be opened is status 3, as for any file of the run. A name too long for the system
//   to hold is taken by nothing. With --sums, a sums file that
//   names no file of the set checks nothing, and is refused as unreadable (status 9).
// - A whole file named like its own sums file (report.sha256) is never taken for one, nor is one
//   whose name differs from it only in case where the filesystem takes both for one file.
// - A line names a file by its path, read from the sums file's directory, and only where no
//   line does so by the last component of its name (a sums file made with absolute paths, or
//   one for a directory tree that lists other files of the same name elsewhere).
// - Lines that name one file more than once must agree. A part that a set's own sums file does
//   not list is checked like one that differs, once it has been read: checks keep the order of
//   the files, and a part that cannot be opened is status 3 first.
// - With overwrite, the read pass keeps each part's sum, and the copy pass compares with those:
//   a part that changed in between is caught even where no line names it. The whole was checked
//   by the read pass and is not hashed again. Without overwrite, the whole is checked before it
//   gets its final permissions, so a whole that differs stays private.
// - Sums cost nothing where none are found: no byte is hashed, and the kernel's copies are not
//   read back.

#include "join_sums.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/failures.h"
#include "cli/run_settings.h"
#include "compare_names.h"
#include "file_set.h"
#include "fileio/look_ahead.h"
#include "fileio/open_file.h"
#include "platform/platform.h"
#include "sums_file.h"

namespace {

// A set's own sums file lists its index, and then every part too.
bool own_set(const join_sums& sums) {
    return sums.listed[0].listed;
}

// The file numbered number (SUMS_WHOLE: the whole) is checked against its lines.
void verify(const join_sums& sums, int number, const sha256_digest& digest, const char* name) {
    const listed_sum& sum = sums.listed[number];
    bool must = own_set(sums) && number >= 1 && number <= MAX_PART_NUMBER;
    if (sum.listed ? !sum.agrees || sum.digest != digest : must) checksum_mismatch(name);
}

// One more line for a file: lines that name one file must agree.
void add_line(listed_sum& sum, const sha256_digest& digest) {
    sum.agrees = sum.agrees && (!sum.listed || sum.digest == digest);
    sum.listed = true;
    sum.digest = digest;
}

sha256_digest sum_of_rest(std::FILE* stream, sha256_state* whole) {
    sha256_state state;
    sha256_start(state);
    hash_rest(stream, sums_fed{&state, whole});
    return sha256_finish(state);
}

}  // namespace

join_sums start_join_sums() {
    join_sums sums;
    sums.listed.assign(SUMS_WHOLE + 1, listed_sum{});
    sums.by_component.assign(SUMS_WHOLE + 1, listed_sum{});
    sums.read_pass.reserve(MAX_PART_NUMBER);
    sums.reader = start_sums_reader();
    return sums;
}

void read_join_sums(join_sums& sums, file_guard& guard, const set_names& names,
                    const char* whole_name, std::FILE* index, std::int64_t part_count) {
    const char* name = names.sums.c_str();
    if (names_one_file(names.sums, whole_name)) {
        // Only where case is folded and the whole did not exist before this run.
        if (run_settings.sums) cannot_overwrite(whole_name);
        return;
    }
    if (!run_settings.sums && name_is_free(name)) return;
    std::FILE* stream = open_sums_to_read(guard, name);
    bool readable = read_sums(stream, sums.reader, [&](const sums_entry& entry) {
        listed_name listed = member_listed(entry.name, whole_name);
        int number = named_by_path(listed, whole_name);
        if (number >= 0) {
            add_line(sums.listed[number], entry.digest);
        } else if (listed.by_component >= 0) {
            add_line(sums.by_component[listed.by_component], entry.digest);
        }
    });
    if (std::ferror(stream)) read_failed();
    std::fclose(stream);
    for (std::size_t n = 0; n < sums.by_component.size(); ++n) {
        if (!sums.listed[n].listed) sums.listed[n] = sums.by_component[n];
    }
    bool any_part = false;
    for (std::int64_t n = 1; n <= part_count && n <= MAX_PART_NUMBER; ++n)
        any_part = any_part || sums.listed[n].listed;
    bool any_file = sums.listed[0].listed || any_part || sums.listed[SUMS_WHOLE].listed;
    if (!readable || (run_settings.sums && !any_file)) cannot_read_sums(name);
    sums.name = name;
    sums.hashing = any_part || sums.listed[SUMS_WHOLE].listed || (own_set(sums) && part_count > 0);
    if (sums.hashing) sha256_start(sums.whole);

    if (sums.listed[0].listed) {
        const char* index_name = names.index.c_str();
        // Read again from its start, which only a regular file can be.
        if (!is_regular(index)) cannot_open(index_name);
        if (std::fseek(index, 0, SEEK_SET) != 0) read_failed();
        verify(sums, 0, sum_of_rest(index, nullptr), index_name);
    }
}

void check_part_ahead(join_sums& sums, file_guard& guard, set_names& names, int number) {
    const char* name = name_part(names, number);
    if (!sums.hashing) {
        check_input_name(guard, name);
        return;
    }
    std::FILE* part = open_part_to_read(guard, name);
    sha256_digest digest = sum_of_rest(part, &sums.whole);
    std::fclose(part);
    verify(sums, number, digest, name);
    sums.read_pass.push_back(digest);
}

void check_whole_ahead(join_sums& sums, const char* whole_name) {
    if (sums.hashing) verify(sums, SUMS_WHOLE, sha256_finish(sums.whole), whole_name);
}

sums_fed start_part_sum(join_sums& sums) {
    if (!sums.hashing) return sums_fed{};
    sha256_start(sums.part);
    // With overwrite the whole was checked by the read pass.
    return sums_fed{&sums.part, run_settings.overwrite ? nullptr : &sums.whole};
}

void check_part_sum(join_sums& sums, const char* name, int number) {
    if (!sums.hashing) return;
    sha256_digest digest = sha256_finish(sums.part);
    if (run_settings.overwrite) {
        if (digest != sums.read_pass[static_cast<std::size_t>(number - 1)]) {
            checksum_mismatch(name);
        }
        return;
    }
    verify(sums, number, digest, name);
}

void check_whole_sum(join_sums& sums, const char* whole_name) {
    if (sums.hashing && !run_settings.overwrite) {
        verify(sums, SUMS_WHOLE, sha256_finish(sums.whole), whole_name);
    }
}
