// Removing a file that a run finds in its way and does not write: whether the run may, known
// before anything changes, and the removal itself, of that file and no other.
#pragma once

#include "guard.h"

// Status 2 in a shared sticky directory for a file of neither the user nor the directory's
// owner, 3 where the directory takes no changes.
void check_removable(file_guard& guard, const file_identity& identity, const char* name);

// Removes name if it still is the file identity: status 2 where it cannot.
void remove_if_same(const char* name, const file_identity& identity);
