// Decided here, where the rules leave room:
// - The sums file is written with the index's care: created right after it, empty until every
//   part and the index are complete, and its own write or close failing is status 5, since
//   status 7 names the index. Its lines come in the set's order: index, parts, whole.
// - A sums file that names this set's index was written for the set. A split with overwrite
//   but without --sums removes such a file, since it describes the set being replaced and would
//   fail the next join. Whether the system lets it go is known only by trying, so it is removed
//   last of the checks before the run, before anything is created or emptied: a split that
//   cannot remove it changes nothing else. A file that cannot be read as sums, names no index
//   of this set, or is no regular file of its own is somebody else's, and is left alone.
// - Sums cost nothing where none are asked for: no byte is hashed, and the kernel's copies are
//   not read back.

#include "split_sums.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/failures.h"
#include "cli/run_settings.h"
#include "compare_names.h"
#include "file_set.h"
#include "fileio/open_file.h"
#include "fileio/removal.h"
#include "platform/platform.h"
#include "sums_file.h"

namespace {

void refuse_taken(const std::string& name) {
    file_identity identity;
    // A device (nul.000 on Windows) takes no name: creating a file there fails as it always did.
    if (identify_name(name.c_str(), false, identity) && identity.known) {
        cannot_overwrite(name.c_str());
    }
}

// The sum of the index's bytes, as the split writes them.
sha256_digest index_sum(const char* whole_name, int part_count) {
    char count[16];
    int length = std::snprintf(count, sizeof count, "%d\n", part_count);
    sha256_state state;
    sha256_start(state);
    sha256_add(state, count, static_cast<std::size_t>(length));
    sha256_add(state, whole_name, std::strlen(whole_name));
    sha256_add(state, "\n", 1);
    return sha256_finish(state);
}

}  // namespace

split_sums start_split_sums(const set_names& names) {
    split_sums sums;
    if (run_settings.sums) {
        sums.name = names.sums.c_str();
        sums.parts.reserve(MAX_PART_NUMBER);
    } else if (run_settings.overwrite) {
        sums.stale = start_sums_reader();
    }
    return sums;
}

stale_sums look_at_sums_names(file_guard& guard, split_sums& sums, const set_names& names,
                              const char* whole_name) {
    const char* name = names.sums.c_str();
    if (run_settings.sums) {
        if (!run_settings.overwrite) {
            refuse_taken(names.index);
            refuse_taken(names.sums);
        }
        return stale_sums{};
    }
    if (!run_settings.overwrite || names_one_file(names.sums, whole_name)) return stale_sums{};
    file_identity identity;
    std::FILE* stream = open_to_inspect(guard, name, identity);
    if (stream == nullptr) return stale_sums{};
    bool names_index = false;
    bool readable = read_sums(stream, sums.stale, [&](const sums_entry& entry) {
        listed_name listed = member_listed(entry.name, whole_name);
        names_index =
            names_index || named_by_path(listed, whole_name) == 0 || listed.by_component == 0;
    });
    std::fclose(stream);
    if (!readable || !names_index) return stale_sums{};
    check_removable(guard, identity, name);
    return stale_sums{name, identity};
}

void create_split_sums(file_guard& guard, split_sums& sums) {
    sums.file = open_member(guard, sums.name);
    sha256_start(sums.whole);
}

sums_fed start_part_sum(split_sums& sums) {
    if (sums.file == nullptr) return sums_fed{};
    sha256_start(sums.part);
    return sums_fed{&sums.part, &sums.whole};
}

void keep_part_sum(split_sums& sums) {
    if (sums.file != nullptr) sums.parts.push_back(sha256_finish(sums.part));
}

void write_split_sums(split_sums& sums, set_names& names, const char* whole_name, int part_count) {
    if (sums.file == nullptr) return;
    write_sums_line(sums.file, names.index, index_sum(whole_name, part_count));
    for (int n = 1; n <= part_count; ++n)
        write_sums_line(sums.file, name_part(names, n), sums.parts[n - 1]);
    write_sums_line(sums.file, whole_name, sha256_finish(sums.whole));
    if (!close_written(sums.file)) write_failed();
}

void remove_stale_sums(file_guard& guard, const stale_sums& stale) {
    if (stale.name != nullptr) remove_if_same(guard, stale.name, stale.identity);
}
