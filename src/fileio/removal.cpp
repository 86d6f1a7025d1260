#include "removal.h"

#include "cli/failures.h"

void check_removable(file_guard& guard, const file_identity& identity, const char* name) {
    if (!trusted(identity, members_directory(guard, name))) cannot_overwrite(name);
}

namespace {

bool still_there(const char* name, const file_identity& identity) {
    file_identity now;
    return identify_name(name, false, now) && same_file(now, identity);
}

}  // namespace

void remove_if_same(file_guard& guard, const char* name, const file_identity& identity) {
    if (!identity.known || !still_there(name, identity)) return;
    // A removal is known to be done only once the name is gone: wine reports one that the Unix
    // filesystem refused (an immutable file) as done.
    if (remove_file(name) && !still_there(name, identity)) return;
    const directory_facts& directory = members_directory(guard, name);
    bool sticky_rule =
        directory.shared && identity.owner != running_user() && directory.owner != running_user();
    if (sticky_rule) cannot_overwrite(name);
    cannot_open(name);
}
