// Sets already on disk depend on this naming, odd corners included: the cut is at the last
// '.' even inside a directory name (old.d/notes gives old.000), and .profile gives .000.

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/failures.h"
#include "cli/run_settings.h"
#include "compare_names.h"
#include "file_set.h"
#include "platform/platform.h"

std::size_t base_length(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name.size() : dot;
}

std::string part_name(std::string_view whole_name, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", number);
    return std::string(whole_name.substr(0, base_length(whole_name))) + suffix;
}

std::string sums_file_name(std::string_view whole_name) {
    return std::string(whole_name.substr(0, base_length(whole_name))) + ".sha256";
}

set_names name_set(std::string_view whole_name) {
    set_names names{part_name(whole_name, 0), sums_file_name(whole_name), {}};
    names.part = names.index;
    return names;
}

const char* name_part(set_names& names, int number) {
    // Every member's name is the index's but for its last three digits.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    names.part.replace(names.part.size() - 3, 3, digits, 3);
    return names.part.c_str();
}

bool is_member_name(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot != 4) return false;
    for (char c : name.substr(dot + 1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void refuse_own_member(const char* whole_name) {
    // With --sums, a whole named like its own sums file (report.sha256) would be that file.
    bool own_sums = run_settings.sums && names_one_file(sums_file_name(whole_name), whole_name);
    if ((run_settings.overwrite && is_member_name(whole_name)) || own_sums) {
        cannot_overwrite(whole_name);
    }
}

void list_file(progress_meter& meter, const char* name) {
    if (!run_settings.verbose) return;
    clear_progress(meter);
    print_text(stdout, "%s\n", name);
}
