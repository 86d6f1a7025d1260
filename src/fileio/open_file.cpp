// Decided here, where the rules leave room:
// - A file is trusted for what its descriptor says, not for what its name said a moment
//   before: kind, identity, owner and mode are checked on the open descriptor.
// - Without overwrite, a file for writing is created exclusively, so an existing name, a
//   dangling symbolic link or an unreadable file is never replaced, and nothing can slip in
//   between a check and the create.
// - With overwrite, a member of the set is still never reached through a symbolic link: in a
//   shared directory anyone could plant one, and the run would write into their choice of file.
// - A member must be a regular file: a part written into a device (NUL, a FIFO) is not stored,
//   and one read from a device has no end. Members are opened without waiting, so a FIFO
//   planted at a name is refused at once instead of blocking the run.
// - With overwrite, an output is opened without truncation first and emptied only after it is
//   compared with the whole file, the listing's and every member written before it, so a link
//   to the file being read is refused instead of truncated, and two names of one file never
//   hold two parts.
// - A whole a join creates, through a dangling link too, is private until it is complete, and
//   only then gets the bits of the index and the parts.
// - Streams doing the bulk copying are unbuffered: the copy's one buffer is the only place
//   their bytes pass through, and what the kernel copies passes through none.
// - With --sync, a written file is flushed to its device before it is closed, and a whole the
//   join created gets its permissions only after that: a flush that fails leaves it private.

#include "open_file.h"

#include <cstdio>

#include "cli/failures.h"
#include "cli/run_settings.h"
#include "copy_bytes.h"
#include "look_ahead.h"

namespace {

constexpr unsigned PRIVATE = 0600;

// What a file read must be: anything but a directory (the whole of a split, the index of a
// join), a part, or a regular file (a sums file).
enum class input { any, part, regular };

std::FILE* open_input(file_guard& guard, const char* name, input kind, file_identity& identity) {
    // Without overwrite a FIFO part is read as it comes; with it, a FIFO part is refused, and so
    // must not block the run first.
    bool fifo_part_read = kind == input::part && !run_settings.overwrite;
    std::FILE* stream = open_for_reading(name, kind != input::any && !fifo_part_read, identity);
    // Some systems open a directory for reading; its first read would then fail.
    bool kind_read = !identity.directory &&
                     (kind == input::any || identity.regular || (identity.fifo && fifo_part_read));
    if (stream == nullptr || !kind_read) cannot_open(name);
    refuse_stand_ins(guard, identity, name);
    refuse_whole_and_listing(guard, identity, name, guard.whole_name);
    // The bytes of the set are in its index and parts (and a split's whole): a sums file holds
    // none of them, and its bits are no business of the whole's.
    if (kind != input::regular) share_bits_of(guard, identity);
    return stream;
}

void empty_identified(std::FILE* stream, const file_identity& identity, const char* name) {
    // Devices such as /dev/full cannot be truncated and need not be.
    if (identity.regular && !truncate_stream(stream)) cannot_open(name);
}

// The whole file becomes the guarded one; without its identity the guard would be silently off.
void guard_whole(file_guard& guard, std::FILE* stream, const file_identity& identity,
                 const char* name) {
    guard.whole = identity;
    if (!guard.whole.known && !identify_stream(stream, guard.whole)) cannot_open(name);
    refuse_stand_ins(guard, guard.whole, name);
    guard.whole_name = name;
    if (same_file(guard.whole, guard.errors)) errors_in_set();
    if (same_file(guard.whole, guard.listing)) listing_in_set(name);
}

// A buffered write may fail after fwrite has counted the bytes as taken; the error indicator
// still tells. With --sync the bytes must reach the device too.
bool written_out(std::FILE* stream) {
    if (std::fflush(stream) != 0 || std::ferror(stream)) return false;
    return !run_settings.sync || flush_to_device(stream);
}

}  // namespace

std::FILE* open_whole_to_split(file_guard& guard, const char* name) {
    file_identity identity;
    std::FILE* stream = open_input(guard, name, input::any, identity);
    make_unbuffered(stream);
    guard_whole(guard, stream, identity, name);
    return stream;
}

std::FILE* open_member(file_guard& guard, const char* name) {
    file_identity identity;
    if (!run_settings.overwrite) {
        bool name_taken = false;
        std::FILE* stream = create_new_file(name, guard.shared_bits, name_taken, identity);
        if (name_taken) cannot_overwrite(name);
        // Where a name can open a device (nul.000 on Windows), creating it makes no file.
        if (stream == nullptr || !identity.regular) cannot_open(name);
        return stream;
    }
    std::FILE* stream = open_without_emptying(name, guard.shared_bits, false, true, identity);
    if (identity.link) cannot_overwrite(name);
    if (stream == nullptr || !identity.regular) cannot_open(name);
    refuse_whole_and_listing(guard, identity, name, name);
    if (holds(guard.written, identity) || !trusted(identity, members_directory(guard, name)) ||
        !add(guard.written, identity)) {
        cannot_overwrite(name);
    }
    narrow(guard, stream, identity, name);
    // The descriptor was just looked at: a file it shows empty has nothing to drop.
    if (identity.size != 0) empty_identified(stream, identity, name);
    return stream;
}

std::FILE* open_part_to_write(file_guard& guard, const char* name) {
    std::FILE* stream = open_member(guard, name);
    make_unbuffered(stream);
    return stream;
}

std::FILE* open_index_to_read(file_guard& guard, const char* name) {
    file_identity identity;
    return open_input(guard, name, input::any, identity);
}

std::FILE* open_part_to_read(file_guard& guard, const char* name) {
    file_identity identity;
    std::FILE* stream = open_input(guard, name, input::part, identity);
    make_unbuffered(stream);
    return stream;
}

std::FILE* open_sums_to_read(file_guard& guard, const char* name) {
    file_identity identity;
    return open_input(guard, name, input::regular, identity);
}

std::FILE* open_whole_to_join(file_guard& guard, const char* name) {
    file_identity identity;
    bool name_taken = false;
    std::FILE* stream = create_new_file(name, PRIVATE, name_taken, identity);
    guard.whole_created = stream != nullptr;
    if (name_taken && !run_settings.overwrite) {
        // Where standard error goes into it, the refusal would be said into it.
        check_standard_files(guard, name);
        cannot_overwrite(name);
    }
    if (stream == nullptr && run_settings.overwrite) {
        // In a shared sticky directory, what is at name must be trusted, and only a link found
        // there now is followed: one planted after this look is refused at the open.
        directory_facts directory = look_at_directory_of(name);
        file_identity named;
        bool found = identify_name(name, false, named);
        bool follow = true;
        if (directory.shared) {
            if (found && !trusted(named, directory)) cannot_overwrite(name);
            follow = found && named.link;
        }
        // A link that leads nowhere yet: the open creates the file it names.
        file_identity target;
        bool creates = found && named.link && !identify_name(name, true, target);
        stream = open_without_emptying(name, PRIVATE, follow, false, identity);
        if (identity.link || (stream != nullptr && !follow && !trusted(identity, directory))) {
            cannot_overwrite(name);
        }
        guard.whole_created =
            stream != nullptr && creates && identity.regular && identity.size == 0;
    }
    if (stream == nullptr) cannot_open(name);
    make_unbuffered(stream);
    guard_whole(guard, stream, identity, name);
    return stream;
}

void empty_whole(file_guard& guard, std::FILE* stream, const char* name) {
    // The old whole file is narrowed before it is emptied, while a refusal still changes nothing.
    if (guard.whole.regular && !may_narrow(guard, guard.whole)) cannot_overwrite(name);
    guard.whole_written = stream;
    if (guard.whole.regular && !guard.whole_created) narrow(guard, stream, guard.whole, name);
    // A whole this run created is new and empty.
    if (!guard.whole_created) empty_identified(stream, guard.whole, name);
}

std::FILE* open_to_inspect(const file_guard& guard, const char* name, file_identity& identity) {
    file_identity named;
    if (!identify_name(name, false, named) || !named.regular) return nullptr;
    if (same_file(named, guard.whole) || same_file(named, guard.listing) ||
        same_file(named, guard.errors)) {
        return nullptr;
    }
    std::FILE* stream = open_for_reading(name, true, identity);
    // Only the file that was looked at: nothing that took its name in between.
    if (stream != nullptr && !same_file(identity, named)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

bool is_regular(std::FILE* stream) {
    file_identity identity;
    return identify_stream(stream, identity) && identity.regular;
}

bool close_written(std::FILE* stream) {
    bool out = written_out(stream);
    return std::fclose(stream) == 0 && out;
}

bool close_whole(const file_guard& guard, std::FILE* stream) {
    // The bits are given only to a complete whole, with --sync one on its device; a failed run
    // leaves it private. A system that keeps no such bits may refuse them, and the whole is
    // complete all the same.
    bool out = written_out(stream);
    if (out && guard.whole_created) {
        change_mode(stream,
                    (guard.whole.mode & ~READ_WRITE_BITS) | (guard.shared_bits & ~creation_mask()));
    }
    return std::fclose(stream) == 0 && out;
}
