// Making sure, before a run opens anything, that it can hold open at once every file it will:
// a limit on open files (ulimit -n) then stops the run before it has changed anything, instead
// of at the first part, after the older index was emptied.
#pragma once

#include <initializer_list>

// The files a run will hold open at once, in the order it opens them: status 3, "cannot open
// file NAME", for the first of them that the process could not hold as well.
void reserve_streams(std::initializer_list<const char*> names);
