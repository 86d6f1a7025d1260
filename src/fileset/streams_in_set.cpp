// Decided here, where the rules leave room:
// - Names are looked at only where the listing or standard error goes into a regular file, as
//   only such a file can be a file of the set; other runs look at nothing more.
// - A join reads its count only after it has created the whole file: the parts up to the first
//   that is not there are looked at first, so that a failure met before the count (a whole file
//   that exists, a missing index) says nothing into a part, and the parts up to the count once
//   it is known, before the listing's first line.

#include "streams_in_set.h"

#include "file_set.h"
#include "fileio/look_ahead.h"

namespace {

bool streams_in_files(const file_guard& guard) {
    return guard.listing.known || guard.errors.known;
}

}  // namespace

void refuse_streams_in_set(const file_guard& guard, set_names& names) {
    if (!streams_in_files(guard)) return;
    check_standard_files(guard, names.index.c_str());
    check_standard_files(guard, names.sums.c_str());
    for (int n = 1; n <= MAX_PART_NUMBER; ++n) {
        if (!check_standard_files(guard, name_part(names, n))) break;
    }
}

void refuse_streams_in_parts(const file_guard& guard, set_names& names, int last) {
    if (!streams_in_files(guard)) return;
    for (int n = 1; n <= last && n <= MAX_PART_NUMBER; ++n)
        check_standard_files(guard, name_part(names, n));
}
