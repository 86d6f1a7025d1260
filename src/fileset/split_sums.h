// The sums of a split: with --sums, each part's and the whole's are taken as the bytes pass, and
// the set's sums file lists them, written last. Without --sums, a split with overwrite removes
// the sums file of the set it replaces.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "file_set.h"
#include "fileio/copy_bytes.h"
#include "fileio/guard.h"
#include "fileio/sha256.h"
#include "sums_file.h"

struct split_sums {
    std::FILE* file = nullptr;  // the sums file being written, with --sums
    const char* name = nullptr;
    sha256_state part;
    sha256_state whole;
    std::vector<sha256_digest> parts;  // of each part that stays
    sums_reader stale;                 // with overwrite but without --sums, to read the old one
};

// A sums file that describes the set being replaced, to be removed before anything is changed.
struct stale_sums {
    const char* name = nullptr;
    file_identity identity;
};

// Before the run opens anything: the room its sums need, made now so that none is made while it
// goes on.
split_sums start_split_sums(const set_names& names);

// Before the index is created: without overwrite, that neither the index's nor the sums file's
// name is taken (status 2), so that a split with --sums that would stop on either changes
// nothing; with overwrite but without --sums, the stale sums file, if there is one, and that no
// rule of the run's forbids removing it.
stale_sums look_at_sums_names(file_guard& guard, split_sums& sums, const set_names& names,
                              const char* whole_name);

// With --sums, right after the index: creates the sums file, empty until write_split_sums.
void create_split_sums(file_guard& guard, split_sums& sums);

// Starts the sum of the next part; what the copy of that part feeds.
sums_fed start_part_sum(split_sums& sums);

// The part just copied stays in the set: its sum is kept.
void keep_part_sum(split_sums& sums);

// Once the index is written: the sums file's lines, for the index, every part and the whole.
// Status 5 where it cannot be written.
void write_split_sums(split_sums& sums, set_names& names, const char* whole_name, int part_count);

// Once every other check before the run has passed, and before anything is created or
// emptied: removes the stale sums file, if it still is the file looked at. Where it cannot be
// removed the run ends there, with nothing else changed: status 3, or 2 where the rule of a
// shared sticky directory refuses it.
void remove_stale_sums(file_guard& guard, const stale_sums& stale);
