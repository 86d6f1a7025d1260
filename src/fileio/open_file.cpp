// Decided here, where the rules leave room:
// - A file is trusted for what its descriptor says, not for what its name said a moment
//   before: kind, identity, owner and mode are checked on the open descriptor. The looks at
//   names that come first (with overwrite) only let a run fail before it has changed anything.
// - Without overwrite, a file for writing is created exclusively, so an existing name, a
//   dangling symbolic link or an unreadable file is never replaced, and nothing can slip in
//   between a check and the create.
// - With overwrite, a member of the set is still never reached through a symbolic link: in a
//   shared directory anyone could plant one, and the run would write into their choice of file.
// - A member must be a regular file: a part written into a device (NUL, a FIFO) is not stored,
//   and one read from a device has no end. Members are opened without waiting, so a FIFO
//   planted at a name is refused at once instead of blocking the run.
// - One file per run is guarded: the whole file, which a split reads and a join writes. No
//   other file the run opens may be that file, whatever name or link it is reached by: an
//   output is compared before it is emptied, an input before a byte of it is read, and the
//   refusal names the file that would have been overwritten. The file that the listing goes to
//   is kept apart the same way.
// - With overwrite, an output is opened without truncation first and emptied only after those
//   comparisons, so a link to the file being read is refused instead of truncated; a member is
//   also compared with every member written before it, so two names of one file never hold two
//   parts.
// - In a sticky directory that everyone may write to, a file that belongs to neither the user
//   nor the directory's owner is someone else's trap, and a link there is followed only when it
//   is such a trusted one: the rules that hardened kernels apply, applied here wherever the
//   kernel does not.
// - New files are never more readable than the files they are made from: a private file's
//   parts, or a private set's whole, must not become readable by everyone.
// - Streams doing the bulk copying are unbuffered: copy_bytes' one buffer is the only place
//   their bytes pass through, and what the kernel copies passes through none.

#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "fileio.h"
#include "identity_set.h"
#include "platform/platform.h"

namespace {

constexpr unsigned READ_WRITE_BITS = 0666;
constexpr unsigned PRIVATE = 0600;

// The whole file: what a split reads and a join writes.
struct {
    file_identity identity;
    std::string name;
    std::FILE* written = nullptr;  // a join's, once it may be changed
    bool created = false;          // by this run, so private until it is complete
} whole;

// The read and write bits that every file read so far has.
unsigned shared_bits = READ_WRITE_BITS;

// Members a split with overwrite has looked at, and those it has opened to write.
identity_set checked;
identity_set written;

// A file to be removed once the new set is written.
file_identity marked;

bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.volume == b.volume && a.file == b.file;
}

// Standard output, where the listing goes into a regular file.
const file_identity& listing() {
    static file_identity identity;
    static bool looked = false;
    if (!looked) {
        looked = true;
        if (!run_settings.verbose || !identify_stream(stdout, identity) || !identity.regular) {
            identity = file_identity{};
        }
    }
    return identity;
}

// The directory that holds the members, looked at once.
const directory_facts& members_directory(const char* member) {
    static directory_facts facts;
    static bool looked = false;
    if (!looked) {
        looked = true;
        facts = look_at_directory_of(member);
    }
    return facts;
}

bool trusted(const file_identity& identity, const directory_facts& directory) {
    return !directory.shared || identity.owner == running_user() ||
           identity.owner == directory.owner;
}

// Read and write bits that identity has and the files read do not.
unsigned excess_bits(const file_identity& identity) {
    return identity.mode & READ_WRITE_BITS & ~shared_bits;
}

bool may_narrow(const file_identity& identity) {
    return excess_bits(identity) == 0 || identity.owner == running_user() || running_as_superuser();
}

void narrow(std::FILE* stream, file_identity& identity, const char* name) {
    if (excess_bits(identity) == 0) return;
    identity.mode &= ~excess_bits(identity);
    if (!change_mode(stream, identity.mode)) fail(2, "cannot overwrite file %s", name);
}

// What no file of the run may be but the whole file itself: the whole file, or the listing's.
void refuse_whole_and_listing(const file_identity& identity, const char* name,
                              const char* whole_says) {
    if (same_file(identity, whole.identity)) fail(2, "cannot overwrite file %s", whole_says);
    if (same_file(identity, listing())) fail(2, "cannot overwrite file %s", name);
}

void share_bits_of(const file_identity& input) {
    shared_bits &= input.mode;
    // A replaced whole already being written must not hold bytes more readable than theirs.
    if (whole.written != nullptr && !whole.created && whole.identity.regular) {
        narrow(whole.written, whole.identity, whole.name.c_str());
    }
}

void empty_identified(std::FILE* stream, const file_identity& identity, const char* name) {
    // Devices such as /dev/full cannot be truncated and need not be.
    if (identity.regular && !truncate_stream(stream)) fail(3, "cannot open file %s", name);
}

// What a file read must be: anything but a directory (the whole of a split, the index of a
// join), a part, or a regular file (a sums file).
enum class input { any, part, regular };

std::FILE* open_input(const char* name, input kind) {
    // Without overwrite a FIFO part is read as it comes; with it, a FIFO part is refused, and so
    // must not block the run first.
    bool fifo_part_read = kind == input::part && !run_settings.overwrite;
    file_identity identity;
    std::FILE* stream = open_for_reading(name, kind != input::any && !fifo_part_read, identity);
    // Some systems open a directory for reading; its first read would then fail.
    bool kind_read = !identity.directory &&
                     (kind == input::any || identity.regular || (identity.fifo && fifo_part_read));
    if (stream == nullptr || !kind_read) fail(3, "cannot open file %s", name);
    refuse_whole_and_listing(identity, name, whole.name.c_str());
    share_bits_of(identity);
    return stream;
}

std::FILE* open_member(const char* name) {
    file_identity identity;
    if (!run_settings.overwrite) {
        bool name_taken = false;
        std::FILE* stream = create_new_file(name, shared_bits, name_taken, identity);
        if (name_taken) fail(2, "cannot overwrite file %s", name);
        // Where a name can open a device (nul.000 on Windows), creating it makes no file.
        if (stream == nullptr || !identity.regular) fail(3, "cannot open file %s", name);
        return stream;
    }
    std::FILE* stream = open_without_emptying(name, shared_bits, false, true, identity);
    if (identity.link) fail(2, "cannot overwrite file %s", name);
    if (stream == nullptr || !identity.regular) fail(3, "cannot open file %s", name);
    refuse_whole_and_listing(identity, name, name);
    if (holds(written, identity) || !trusted(identity, members_directory(name)) ||
        !add(written, identity)) {
        fail(2, "cannot overwrite file %s", name);
    }
    narrow(stream, identity, name);
    // The descriptor was just looked at: a file it shows empty has nothing to drop.
    if (identity.size != 0) empty_identified(stream, identity, name);
    return stream;
}

}  // namespace

void make_unbuffered(std::FILE* stream) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
    forget_read_ahead(stream);
}

void guard_file(std::FILE* stream, const char* name) {
    // Without the identity the guard would be silently off.
    if (!identify_stream(stream, whole.identity)) fail(3, "cannot open file %s", name);
    whole.name = name;
    if (same_file(whole.identity, listing())) fail(2, "cannot overwrite file %s", name);
}

std::int64_t guarded_size() {
    return whole.identity.regular ? whole.identity.size : -1;
}

bool check_output_name(const char* name) {
    file_identity identity;
    if (!identify_name(name, false, identity)) return false;
    if (identity.link || holds(checked, identity)) fail(2, "cannot overwrite file %s", name);
    refuse_whole_and_listing(identity, name, name);
    if (!identity.regular) fail(3, "cannot open file %s", name);
    if (!trusted(identity, members_directory(name)) || !may_narrow(identity)) {
        fail(2, "cannot overwrite file %s", name);
    }
    if (!can_open(name, true)) fail(3, "cannot open file %s", name);
    if (!add(checked, identity)) fail(2, "cannot overwrite file %s", name);
    return true;
}

void check_new_name(const char* name) {
    if (!members_directory(name).accepts_new_names) fail(3, "cannot open file %s", name);
}

void check_input_name(const char* name) {
    file_identity identity;
    if (!identify_name(name, true, identity) || !identity.regular) {
        fail(3, "cannot open file %s", name);
    }
    refuse_whole_and_listing(identity, name, whole.name.c_str());
    if (!can_open(name, false)) fail(3, "cannot open file %s", name);
    share_bits_of(identity);
}

std::FILE* open_to_replace(const char* name) {
    file_identity identity;
    bool name_taken = false;
    std::FILE* stream = create_new_file(name, PRIVATE, name_taken, identity);
    whole.created = stream != nullptr;
    if (name_taken && !run_settings.overwrite) fail(2, "cannot overwrite file %s", name);
    if (stream == nullptr && run_settings.overwrite) {
        // In a shared sticky directory, what is at name must be trusted, and only a link found
        // there now is followed: one planted after this look is refused at the open.
        directory_facts directory = look_at_directory_of(name);
        file_identity named;
        bool follow = true;
        if (directory.shared) {
            bool found = identify_name(name, false, named);
            if (found && !trusted(named, directory)) fail(2, "cannot overwrite file %s", name);
            follow = found && named.link;
        }
        stream = open_without_emptying(name, PRIVATE, follow, false, identity);
        if (identity.link || (stream != nullptr && !follow && !trusted(identity, directory))) {
            fail(2, "cannot overwrite file %s", name);
        }
    }
    if (stream == nullptr) fail(3, "cannot open file %s", name);
    return stream;
}

void empty_file(std::FILE* stream, const char* name) {
    // The old whole file is narrowed before it is emptied, while a refusal still changes nothing.
    if (whole.identity.regular && !may_narrow(whole.identity)) {
        fail(2, "cannot overwrite file %s", name);
    }
    whole.written = stream;
    if (whole.identity.regular && !whole.created) narrow(stream, whole.identity, name);
    // A whole this run created is new and empty.
    if (!whole.created) empty_identified(stream, whole.identity, name);
}

std::FILE* open_file(const char* name, bool for_writing) {
    return for_writing ? open_member(name) : open_input(name, input::any);
}

std::FILE* open_part(const char* name) {
    return open_input(name, input::part);
}

std::FILE* open_regular(const char* name) {
    return open_input(name, input::regular);
}

bool is_regular(std::FILE* stream) {
    file_identity identity;
    return identify_stream(stream, identity) && identity.regular;
}

std::FILE* open_to_inspect(const char* name) {
    file_identity named;
    if (!identify_name(name, false, named) || !named.regular) return nullptr;
    if (same_file(named, whole.identity) || same_file(named, listing())) return nullptr;
    file_identity identity;
    std::FILE* stream = open_for_reading(name, true, identity);
    // Only the file that was looked at: nothing that took its name in between.
    if (stream != nullptr && !same_file(identity, named)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

void mark_for_removal(std::FILE* stream, const char* name) {
    if (!identify_stream(stream, marked)) fail(3, "cannot open file %s", name);
    std::fclose(stream);
    const directory_facts& directory = members_directory(name);
    if (!trusted(marked, directory)) fail(2, "cannot overwrite file %s", name);
    // Removing a name needs the same rights on the directory as adding one.
    if (!directory.accepts_new_names) fail(3, "cannot open file %s", name);
}

void remove_marked(const char* name) {
    file_identity now;
    if (!marked.known || !identify_name(name, false, now) || !same_file(now, marked)) return;
    if (!remove_file(name)) fail(2, "cannot overwrite file %s", name);
}

bool close_written(std::FILE* stream) {
    bool written_out = std::fflush(stream) == 0 && !std::ferror(stream);
    return std::fclose(stream) == 0 && written_out;
}

bool close_whole(std::FILE* stream) {
    // The bits are given only to a complete whole; a failed run leaves it private. A system
    // that keeps no such bits may refuse them, and the whole is complete all the same.
    if (whole.created)
        change_mode(stream,
                    (whole.identity.mode & ~READ_WRITE_BITS) | (shared_bits & ~creation_mask()));
    return close_written(stream);
}
