// Decided here, where the rules leave room:
// - Where a name can be opened is told by opening it (for writing without emptying, following
//   no link and never waiting) and closing it again: the rights on a file are more than its
//   mode bits (ACLs, read-only mounts), and no probe file is ever made.
// - A name that is not there yet is known to be creatable only as far as the directory's
//   permissions for the run's effective ids tell.

#include "look_ahead.h"

#include "cli/failures.h"

bool check_output_name(file_guard& guard, const char* name) {
    file_identity identity;
    if (!identify_name(name, false, identity)) return false;
    if (identity.link || holds(guard.checked, identity)) cannot_overwrite(name);
    refuse_whole_and_listing(guard, identity, name, name);
    if (!identity.regular) cannot_open(name);
    if (!trusted(identity, members_directory(guard, name)) || !may_narrow(guard, identity)) {
        cannot_overwrite(name);
    }
    if (!can_open(name, true)) cannot_open(name);
    if (!add(guard.checked, identity)) cannot_overwrite(name);
    return true;
}

void check_new_name(file_guard& guard, const char* name) {
    if (!members_directory(guard, name).accepts_new_names) cannot_open(name);
}

bool check_standard_files(const file_guard& guard, const char* name) {
    file_identity identity;
    if (!identify_name(name, true, identity)) return false;
    if (same_file(identity, guard.errors)) errors_in_set();
    if (same_file(identity, guard.listing)) listing_in_set(name);
    return true;
}

void check_input_name(file_guard& guard, const char* name) {
    file_identity identity;
    if (!identify_name(name, true, identity) || !identity.regular) cannot_open(name);
    refuse_whole_and_listing(guard, identity, name, guard.whole_name);
    if (!can_open(name, false)) cannot_open(name);
    share_bits_of(guard, identity);
}
