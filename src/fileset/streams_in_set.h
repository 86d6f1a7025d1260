// Standard output and error going into a file of the set: the listing would be written into it
// with -v, and a failure's message, and neither may be. Looked at by name before the run opens
// anything and once it knows its parts, and again on each file's descriptor as it is opened.
#pragma once

#include "file_set.h"
#include "fileio/guard.h"

// Before the run opens anything: the index, the sums file, and the parts up to the first that is
// not there. Status 2 for the listing's file, naming it, and for standard error's, said nowhere.
// The whole file is compared as it is opened, before anything else.
void refuse_streams_in_set(const file_guard& guard, set_names& names);

// Once the run knows its last part: every part up to it, those past a gap included.
void refuse_streams_in_parts(const file_guard& guard, set_names& names, int last);
