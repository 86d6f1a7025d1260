// The looks a run with overwrite takes at the names it will replace or read, before it empties
// anything: a run that would stop on one of them stops before it has changed a file. They only
// let a run fail early; each file is checked again on its descriptor when it is opened.
#pragma once

#include "guard.h"

// A member a split is going to write: status 2 when name is a symbolic link, the whole file,
// the listing's file, the same file as a name checked before, a file in a shared sticky
// directory that belongs to neither the user nor the directory's owner, or one with more
// permissions than the whole file whose mode the user cannot narrow; status 3 when it is not a
// regular file or cannot be opened for writing. False when nothing is at name.
bool check_output_name(file_guard& guard, const char* name);

// That name can be created in its directory, as far as the system tells without writing:
// status 3 where it cannot.
void check_new_name(file_guard& guard, const char* name);

// Where the listing or standard error goes into a regular file: that name, a link followed, is
// neither that file (status 2, said for the listing only). False when nothing is at name.
bool check_standard_files(const file_guard& guard, const char* name);

// A part a join is going to read: status 3 when name is not a regular file (missing, a
// directory, a FIFO, a device) or cannot be opened for reading, status 2 when it is the whole
// file or the listing's.
void check_input_name(file_guard& guard, const char* name);
