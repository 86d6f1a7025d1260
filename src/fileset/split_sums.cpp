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

#include <string>

#include "cli/failures.h"
#include "cli/run_settings.h"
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

std::string index_text(const char* whole_name, int part_count) {
    return std::to_string(part_count) + "\n" + whole_name + "\n";
}

}  // namespace

stale_sums look_at_sums_names(file_guard& guard, const char* whole_name) {
    std::string name = sums_file_name(whole_name);
    if (run_settings.sums) {
        if (!run_settings.overwrite) {
            refuse_taken(part_name(whole_name, 0));
            refuse_taken(name);
        }
        return stale_sums{};
    }
    if (!run_settings.overwrite || names_one_file(name, whole_name)) return stale_sums{};
    file_identity identity;
    std::FILE* stream = open_to_inspect(guard, name.c_str(), identity);
    if (stream == nullptr) return stale_sums{};
    bool names_index = false;
    bool readable = read_sums(stream, [&](const sums_entry& entry) {
        listed_name listed = member_listed(entry.name, whole_name);
        names_index =
            names_index || named_by_path(listed, whole_name) == 0 || listed.by_component == 0;
    });
    std::fclose(stream);
    if (!readable || !names_index) return stale_sums{};
    check_removable(guard, identity, name.c_str());
    return stale_sums{name, identity};
}

split_sums create_split_sums(file_guard& guard, const char* whole_name) {
    split_sums sums;
    sums.name = sums_file_name(whole_name);
    sums.file = open_member(guard, sums.name.c_str());
    sha256_start(sums.whole);
    return sums;
}

sums_fed start_part_sum(split_sums& sums) {
    if (sums.file == nullptr) return sums_fed{};
    sha256_start(sums.part);
    return sums_fed{&sums.part, &sums.whole};
}

void keep_part_sum(split_sums& sums) {
    if (sums.file != nullptr) sums.parts.push_back(sha256_finish(sums.part));
}

void write_split_sums(split_sums& sums, const char* whole_name, int part_count) {
    if (sums.file == nullptr) return;
    std::string index = index_text(whole_name, part_count);
    sha256_state state;
    sha256_start(state);
    sha256_add(state, index.data(), index.size());
    std::fputs(sums_line(part_name(whole_name, 0), sha256_finish(state)).c_str(), sums.file);
    for (int n = 1; n <= part_count; ++n) {
        std::fputs(sums_line(part_name(whole_name, n), sums.parts[n - 1]).c_str(), sums.file);
    }
    std::fputs(sums_line(whole_name, sha256_finish(sums.whole)).c_str(), sums.file);
    if (!close_written(sums.file)) write_failed();
}

void remove_stale_sums(file_guard& guard, const stale_sums& stale) {
    if (!stale.name.empty()) remove_if_same(guard, stale.name.c_str(), stale.identity);
}
