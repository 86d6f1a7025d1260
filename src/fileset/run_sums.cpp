// The sums of a run: a split hashes each part and the whole as they pass and writes the set's
// sums file last; a join checks the files of its set that the sums file beside the index names.
//
// Decided here, where the rules leave room:
// - The sums file is written with the index's care: created right after it, empty until every
//   part and the index are complete, and its own write or close failing is status 5, since
//   status 7 names the index. Its lines come in the set's order: index, parts, whole.
// - Without overwrite, the index's and the sums file's names are looked at before the index is
//   created, so that a split with --sums that would stop on either changes nothing.
// - A sums file that names this set's index was written for the set. A split with overwrite
//   but without --sums removes such a file once the new set is written, since it describes the
//   set being replaced; whether it can be removed is known before anything changes. A file that
//   cannot be read as sums, names no index of this set, or is no regular file of its own is
//   somebody else's, and is left alone.
// - A whole file named like its own sums file (report.sha256) is never taken for one; with
//   --sums such a run is refused before anything is opened (see refuse_own_member).
// - A join without --sums looks for the sums file only where a name is taken; one there that
//   cannot be opened is status 3, as for any file of the run. With --sums, a sums file that
//   names no file of the set checks nothing, and is refused as unreadable (status 9).
// - Lines that name one file more than once must agree. A part that a set's own sums file does
//   not list is checked like one that differs, once it has been read: checks keep the order of
//   the files, and a part that cannot be opened is status 3 first.
// - With overwrite, the read pass keeps each part's sum, and the copy pass compares with those:
//   a part that changed in between is caught even where no line names it. The whole was checked
//   by the read pass and is not hashed again. Without overwrite, the whole is checked before it
//   gets its final permissions, so a whole that differs stays private.
// - Sums cost nothing where none are asked for or found: no byte is hashed, and the kernel's
//   copies are not read back.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/failures.h"
#include "cli/run_settings.h"
#include "fileio/fileio.h"
#include "fileset.h"
#include "platform/platform.h"

namespace {

// The run's sums file as the run names it, once it is in use.
std::string sums_name;

// Whether the parts' bytes are hashed as they are copied, and the sums they are added to.
bool hashing = false;
sha256_state part_state;
sha256_state whole_state;
sha256_state* whole_fed = nullptr;

// A split's: the sums file being written, and the sum of each part kept.
std::FILE* sums_out = nullptr;
std::vector<sha256_digest> part_sums;
// A stale sums file to remove once the new set is written.
std::string stale_name;

// A join's: what the sums file lists for each file of the set (0 the index, 1 to 999 the parts,
// SUMS_WHOLE the whole), and each part's sum from the read pass.
struct listed_sum {
    bool listed = false;
    bool agrees = true;  // every line that names the file gives the same sum
    sha256_digest digest{};
};
std::vector<listed_sum> listed;
std::vector<sha256_digest> read_pass;

void refuse_taken(const std::string& name) {
    file_identity identity;
    // A device (nul.000 on Windows) takes no name: creating a file there fails as it always did.
    if (identify_name(name.c_str(), false, identity) && identity.known) {
        cannot_overwrite(name.c_str());
    }
}

// A set's own sums file lists its index, and then every part too.
bool own_set() {
    return listed[0].listed;
}

// The file numbered number (SUMS_WHOLE: the whole) is checked against its lines.
void verify(int number, const sha256_digest& digest, const char* name) {
    const listed_sum& sum = listed[number];
    bool must = own_set() && number >= 1 && number <= MAX_PART_NUMBER;
    if (sum.listed ? !sum.agrees || sum.digest != digest : must) {
        checksum_mismatch(name);
    }
}

sha256_digest sum_of_rest(std::FILE* stream, sha256_state* also) {
    sha256_state state;
    sha256_start(state);
    hash_copies_into(&state, also);
    hash_rest(stream);
    hash_copies_into(nullptr, nullptr);
    return sha256_finish(state);
}

std::string index_text(const char* whole_name, int part_count) {
    return std::to_string(part_count) + "\n" + whole_name + "\n";
}

}  // namespace

void prepare_split_sums(const char* whole_name) {
    std::string name = sums_file_name(whole_name);
    if (run_settings.sums) {
        if (!run_settings.overwrite) {
            refuse_taken(part_name(whole_name, 0));
            refuse_taken(name);
        }
        return;
    }
    if (!run_settings.overwrite || name == whole_name) return;
    std::FILE* stream = open_to_inspect(name.c_str());
    if (stream == nullptr) return;
    bool names_index = false;
    bool readable = read_sums(stream, [&](const sums_entry& entry) {
        names_index = names_index || member_listed(entry.name, whole_name) == 0;
    });
    if (!readable || !names_index) {
        std::fclose(stream);
        return;
    }
    mark_for_removal(stream, name.c_str());
    stale_name = name;
}

void create_split_sums(const char* whole_name) {
    if (!run_settings.sums) return;
    sums_name = sums_file_name(whole_name);
    sums_out = open_file(sums_name.c_str(), true);
    hashing = true;
    sha256_start(whole_state);
    whole_fed = &whole_state;
}

void list_sums_file() {
    if (!sums_name.empty()) print_text(stdout, "%s\n", sums_name.c_str());
}

void start_part_sum() {
    if (!hashing) return;
    sha256_start(part_state);
    hash_copies_into(&part_state, whole_fed);
}

void keep_part_sum() {
    if (hashing) part_sums.push_back(sha256_finish(part_state));
}

void write_split_sums(const char* whole_name, int part_count) {
    if (sums_out == nullptr) {
        if (!stale_name.empty()) remove_marked(stale_name.c_str());
        return;
    }
    hash_copies_into(nullptr, nullptr);
    std::string index = index_text(whole_name, part_count);
    sha256_state state;
    sha256_start(state);
    sha256_add(state, index.data(), index.size());
    std::fputs(sums_line(part_name(whole_name, 0), sha256_finish(state)).c_str(), sums_out);
    for (int n = 1; n <= part_count; ++n) {
        std::fputs(sums_line(part_name(whole_name, n), part_sums[n - 1]).c_str(), sums_out);
    }
    std::fputs(sums_line(whole_name, sha256_finish(whole_state)).c_str(), sums_out);
    if (!close_written(sums_out)) write_failed();
}

void read_join_sums(const char* whole_name, std::FILE* index, std::int64_t part_count) {
    std::string name = sums_file_name(whole_name);
    if (name == whole_name || (!run_settings.sums && name_is_free(name.c_str()))) return;
    std::FILE* stream = open_regular(name.c_str());
    listed.assign(SUMS_WHOLE + 1, listed_sum{});
    bool readable = read_sums(stream, [&](const sums_entry& entry) {
        int number = member_listed(entry.name, whole_name);
        if (number < 0) return;
        listed_sum& sum = listed[number];
        sum.agrees = sum.agrees && (!sum.listed || sum.digest == entry.digest);
        sum.listed = true;
        sum.digest = entry.digest;
    });
    if (std::ferror(stream)) read_failed();
    std::fclose(stream);
    bool any_part = false;
    for (std::int64_t n = 1; n <= part_count && n <= MAX_PART_NUMBER; ++n)
        any_part = any_part || listed[n].listed;
    bool any_file = listed[0].listed || any_part || listed[SUMS_WHOLE].listed;
    if (!readable || (run_settings.sums && !any_file)) {
        cannot_read_sums(name.c_str());
    }
    sums_name = name;
    hashing = any_part || listed[SUMS_WHOLE].listed || (own_set() && part_count > 0);
    if (hashing) sha256_start(whole_state);
    whole_fed = run_settings.overwrite ? nullptr : &whole_state;

    if (listed[0].listed) {
        std::string index_name = part_name(whole_name, 0);
        // Read again from its start, which only a regular file can be.
        if (!is_regular(index)) cannot_open(index_name.c_str());
        if (std::fseek(index, 0, SEEK_SET) != 0) read_failed();
        verify(0, sum_of_rest(index, nullptr), index_name.c_str());
    }
}

void check_part_ahead(const char* whole_name, int number) {
    std::string name = part_name(whole_name, number);
    if (!hashing) {
        check_input_name(name.c_str());
        return;
    }
    std::FILE* part = open_part(name.c_str());
    make_unbuffered(part);
    sha256_digest digest = sum_of_rest(part, &whole_state);
    std::fclose(part);
    verify(number, digest, name.c_str());
    read_pass.push_back(digest);
}

void check_whole_ahead(const char* whole_name) {
    if (hashing) verify(SUMS_WHOLE, sha256_finish(whole_state), whole_name);
}

void check_part_sum(const char* name, int number) {
    if (!hashing) return;
    sha256_digest digest = sha256_finish(part_state);
    if (run_settings.overwrite) {
        if (digest != read_pass[static_cast<std::size_t>(number - 1)]) {
            checksum_mismatch(name);
        }
        return;
    }
    verify(number, digest, name);
}

void check_whole_sum(const char* whole_name) {
    if (hashing && !run_settings.overwrite) {
        verify(SUMS_WHOLE, sha256_finish(whole_state), whole_name);
    }
}
