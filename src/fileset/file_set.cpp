// Sets already on disk depend on this naming, odd corners included: the cut is at the last
// '.' even inside a directory name (old.d/notes gives old.000), and .profile gives .000.

#include <cstdio>

#include "cli/failures.h"
#include "cli/run_settings.h"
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
    bool own_sums = run_settings.sums && sums_file_name(whole_name) == whole_name;
    if ((run_settings.overwrite && is_member_name(whole_name)) || own_sums) {
        cannot_overwrite(whole_name);
    }
}

void list_file(progress_meter& meter, const std::string& name) {
    if (!run_settings.verbose) return;
    clear_progress(meter);
    print_text(stdout, "%s\n", name.c_str());
}
