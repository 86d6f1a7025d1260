#include "removal.h"

#include "cli/failures.h"

void check_removable(file_guard& guard, const file_identity& identity, const char* name) {
    const directory_facts& directory = members_directory(guard, name);
    if (!trusted(identity, directory)) cannot_overwrite(name);
    // Removing a name needs the same rights on the directory as adding one.
    if (!directory.accepts_new_names) cannot_open(name);
}

void remove_if_same(const char* name, const file_identity& identity) {
    file_identity now;
    if (!identity.known || !identify_name(name, false, now) || !same_file(now, identity)) return;
    if (!remove_file(name)) cannot_overwrite(name);
}
