// Decided here, where the rules leave room:
// - One file per run is guarded: the whole file, which a split reads and a join writes. No
//   other file the run opens may be that file, whatever name or link it is reached by, and the
//   refusal names the file that would have been overwritten. The files that the listing and
//   standard error go to are kept apart the same way; a refusal for standard error's is said
//   nowhere, since it would be written into that file.
// - What stands in for a closed standard stream is a pipe of the run's own, never a file: a
//   file of the run that turns out to be it (a link to /dev/stdin) would read as empty or take
//   bytes nowhere, so it cannot be opened (status 3) before a byte passes. A file that is the
//   null device is just that, and is written or read as the user asked.
// - In a sticky directory that everyone may write to, a file that belongs to neither the user
//   nor the directory's owner is someone else's trap: the rule that hardened kernels apply,
//   applied here wherever the kernel does not.
// - New files are never more readable than the files they are made from: a private file's
//   parts, or a private set's whole, must not become readable by everyone. Only read and write
//   bits are touched, and nothing is ever widened.

#include "guard.h"

#include "cli/failures.h"
#include "cli/run_settings.h"

namespace {

// Read and write bits that identity has and the files read do not.
unsigned excess_bits(const file_guard& guard, const file_identity& identity) {
    return identity.mode & READ_WRITE_BITS & ~guard.shared_bits;
}

}  // namespace

file_guard start_guard(const process_start& start) {
    file_guard guard;
    make_room(guard.checked);
    make_room(guard.written);
    for (int fd = 0; fd <= 2; ++fd)
        guard.stand_ins[fd] = start.stand_ins[fd];
    file_identity output;
    if (run_settings.verbose && identify_stream(stdout, output) && output.regular) {
        guard.listing = output;
    }
    file_identity errors;
    if (identify_stream(stderr, errors) && errors.regular) guard.errors = errors;
    return guard;
}

bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.volume == b.volume && a.file == b.file;
}

const directory_facts& members_directory(file_guard& guard, const char* member) {
    if (!guard.members_looked) {
        guard.members_looked = true;
        guard.members = look_at_directory_of(member);
    }
    return guard.members;
}

bool trusted(const file_identity& identity, const directory_facts& directory) {
    return !directory.shared || identity.owner == running_user() ||
           identity.owner == directory.owner;
}

void refuse_whole_and_listing(const file_guard& guard, const file_identity& identity,
                              const char* name, const char* whole_says) {
    if (same_file(identity, guard.errors)) errors_in_set();
    if (same_file(identity, guard.whole)) cannot_overwrite(whole_says);
    if (same_file(identity, guard.listing)) listing_in_set(name);
}

void refuse_stand_ins(const file_guard& guard, const file_identity& identity, const char* name) {
    for (const file_identity& stand_in : guard.stand_ins) {
        if (same_file(identity, stand_in)) cannot_open(name);
    }
}

bool may_narrow(const file_guard& guard, const file_identity& identity) {
    return excess_bits(guard, identity) == 0 || identity.owner == running_user() ||
           running_as_superuser();
}

void narrow(const file_guard& guard, std::FILE* stream, file_identity& identity, const char* name) {
    unsigned excess = excess_bits(guard, identity);
    if (excess == 0) return;
    identity.mode &= ~excess;
    if (!change_mode(stream, identity.mode)) cannot_overwrite(name);
}

void share_bits_of(file_guard& guard, const file_identity& input) {
    guard.shared_bits &= input.mode;
    // A replaced whole already being written must not hold bytes more readable than theirs.
    if (guard.whole_written != nullptr && !guard.whole_created && guard.whole.regular) {
        narrow(guard, guard.whole_written, guard.whole, guard.whole_name);
    }
}
