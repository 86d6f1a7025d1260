// The sums of a join: a sums file beside the index (or one --sums asks for) names files of the
// set, and each file it names is checked against its lines; with overwrite, a read pass checks
// the parts and the whole before the old whole is emptied, and the copy pass then checks that
// each part is still what the read pass found. A file whose bytes differ ends the run with
// status 9, "checksum mismatch in file NAME", as does a sums file that cannot be read ("cannot
// read sums in file NAME").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_set.h"
#include "fileio/copy_bytes.h"
#include "fileio/guard.h"
#include "fileio/sha256.h"
#include "sums_file.h"

// What the sums file lists for one file of the set.
struct listed_sum {
    bool listed = false;
    bool agrees = true;  // every line that names the file gives the same sum
    sha256_digest digest{};
};

struct join_sums {
    const char* name = nullptr;            // the sums file, once one is read
    bool hashing = false;                  // a part or the whole is checked
    std::vector<listed_sum> listed;        // 0 the index, 1 to 999 the parts, SUMS_WHOLE the whole
    std::vector<listed_sum> by_component;  // the same, of lines that name no file by its path
    std::vector<sha256_digest> read_pass;  // with overwrite: each part's sum as first read
    sha256_state part;
    sha256_state whole;
    sums_reader reader;
};

// Before the run opens anything: the room its sums need, made now so that none is made while it
// goes on.
join_sums start_join_sums();

// Once the index has given its count: reads the sums file, if the run has one, and checks the
// index against it.
void read_join_sums(join_sums& sums, file_guard& guard, const set_names& names,
                    const char* whole_name, std::FILE* index, std::int64_t part_count);

// With overwrite, before the old whole is emptied: each part in turn (read and checked where
// parts are checked, and otherwise only looked at), then the whole as the parts make it.
void check_part_ahead(join_sums& sums, file_guard& guard, set_names& names, int number);
void check_whole_ahead(join_sums& sums, const char* whole_name);

// In the copy pass: starts the sum of the next part, what the copy of that part feeds; checks
// it once it is copied; and checks the whole at the end.
sums_fed start_part_sum(join_sums& sums);
void check_part_sum(join_sums& sums, const char* name, int number);
void check_whole_sum(join_sums& sums, const char* whole_name);
