// The guard a run keeps over the files it touches: the whole file, which no other file of the
// run may be; the files the listing and standard error go to; the stand-ins of closed standard
// streams; the members it has looked at and written, so that no two names of one file hold two
// parts; the directory of the members, whose sharing decides whom a file there may belong to; and
// the permission bits that every file of the set read so far has (a split's whole, a join's index
// and parts, never a sums file), which no file the run writes may exceed. A run holds one and
// hands it to every open and check.
#pragma once

#include <cstdio>

#include "identity_set.h"
#include "platform/platform.h"

constexpr unsigned READ_WRITE_BITS = 0666;

struct file_guard {
    file_identity whole;  // what a split reads and a join writes
    const char* whole_name = "";
    bool whole_created = false;          // by this run, so private until it is complete
    std::FILE* whole_written = nullptr;  // a join's replaced whole, once it may be changed
    file_identity listing;               // standard output, with -v, where it is a regular file
    file_identity errors;                // standard error, where it is a regular file
    file_identity stand_ins[3];          // of standard streams that were closed at the start
    directory_facts members;             // the directory that holds the members
    bool members_looked = false;
    unsigned shared_bits = READ_WRITE_BITS;
    identity_set checked;  // members a split with overwrite looked at first
    identity_set written;  // members opened to write
};

// A guard for a run that has opened nothing yet: it knows only where the listing and standard
// error go and what stands in for closed standard streams, and has room for the identities of
// as many members as a set may have, made now so that none is made while the run goes on.
file_guard start_guard(const process_start& start);

bool same_file(const file_identity& a, const file_identity& b);

// The directory that holds the members, looked at once per run.
const directory_facts& members_directory(file_guard& guard, const char* member);

// In a shared sticky directory, only a file of the user or of the directory's owner is trusted.
bool trusted(const file_identity& identity, const directory_facts& directory);

// What no file of the run may be: the file standard error goes to (status 2, said nowhere), the
// whole file (status 2, naming whole_says) or the file the listing goes to (status 2, naming
// name, the listing's unwritten lines dropped).
void refuse_whole_and_listing(const file_guard& guard, const file_identity& identity,
                              const char* name, const char* whole_says);

// A stand-in for a closed standard stream is no file of the run: status 3 for name.
void refuse_stand_ins(const file_guard& guard, const file_identity& identity, const char* name);

// Whether the run may take from the file identity the bits that the files read lack, and does
// so on its open stream (status 2 where the system refuses).
bool may_narrow(const file_guard& guard, const file_identity& identity);
void narrow(const file_guard& guard, std::FILE* stream, file_identity& identity, const char* name);

// A file read narrows the bits of every file written, a replaced whole already open included.
void share_bits_of(file_guard& guard, const file_identity& input);
