// Removing a file that a run finds in its way and does not write, of that file and no other:
// whether the run may, where a rule of its own tells, and the removal itself, which alone can
// tell whether the system lets it (a directory's or the file's attributes, ACLs, a handle open
// elsewhere on Windows).
#pragma once

#include "guard.h"

// Status 2 in a shared sticky directory for a file of neither the user nor the directory's
// owner.
void check_removable(file_guard& guard, const file_identity& identity, const char* name);

// Removes name if it still is the file identity. Where the system refuses, status 2 in a shared
// sticky directory whose rule refuses it (the file is neither the user's nor in the user's
// directory), and status 3 otherwise.
void remove_if_same(file_guard& guard, const char* name, const file_identity& identity);
