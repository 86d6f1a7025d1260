// Decided here, where the rules leave room:
// - Without overwrite, a file for writing is created exclusively, so an existing name, a
//   dangling symbolic link or an unreadable file is never replaced, and nothing can slip in
//   between a check and the create.
// - With overwrite, a member of the set is still never reached through a symbolic link: in a
//   shared directory anyone could plant one, and the run would write into their choice of file.
// - A member must be a regular file: a part written into a device (NUL, a FIFO) is not stored.
// - One file per run is guarded: the whole file, which a split reads and a join writes. No
//   other file the run opens may be that file, whatever name or link it is reached by: an
//   output is compared before it is emptied, an input before a byte of it is read, and the
//   refusal names the file that would have been overwritten.
// - With overwrite, an output is opened without truncation first and emptied only after that
//   comparison, so a link to the file being read is refused instead of truncated.
// - New files get the read and write bits of the file they come from: a private file's parts,
//   or a private set's whole, must not become readable by everyone.
// - Streams doing the bulk copying are unbuffered: copy_bytes' one buffer is the only place
//   their bytes pass through, and what the kernel copies passes through none.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "fileio.h"
#include "platform/platform.h"

namespace {

file_identity guarded;
std::string guarded_name;
unsigned new_file_permissions = 0666;
// Members a split with overwrite has checked, to find two names of one file.
std::vector<file_identity> checked;

bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.volume == b.volume && a.file == b.file;
}

bool is_guarded(const file_identity& identity) {
    return same_file(identity, guarded);
}

// Without overwrite the file is new, and identity stays unknown.
std::FILE* open_unemptied(const char* name, bool member, file_identity& identity) {
    std::FILE* stream = nullptr;
    if (run_settings.overwrite) {
        stream = open_without_emptying(name, new_file_permissions, !member, identity);
        if (identity.link || (stream != nullptr && is_guarded(identity))) {
            fail(2, "cannot overwrite file %s", name);
        }
    } else {
        bool name_taken = false;
        stream = create_new_file(name, new_file_permissions, name_taken, identity);
        if (name_taken) fail(2, "cannot overwrite file %s", name);
    }
    if (stream == nullptr || (member && !identity.regular)) fail(3, "cannot open file %s", name);
    return stream;
}

void empty_identified(std::FILE* stream, const file_identity& identity, const char* name) {
    // Devices such as /dev/full cannot be truncated and need not be.
    if (identity.regular && !truncate_stream(stream)) fail(3, "cannot open file %s", name);
}

}  // namespace

void make_unbuffered(std::FILE* stream) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
}

void guard_file(std::FILE* stream, const char* name) {
    // Without the identity the guard would be silently off.
    if (!identify_stream(stream, guarded)) fail(3, "cannot open file %s", name);
    guarded_name = name;
}

std::int64_t guarded_size() {
    return guarded.regular ? guarded.size : -1;
}

void create_files_like(std::FILE* model) {
    file_identity identity;
    new_file_permissions = identify_stream(model, identity) ? identity.permissions : 0666;
}

void create_files_like(const char* model_name) {
    file_identity identity;
    new_file_permissions = identify_name(model_name, true, identity) ? identity.permissions : 0666;
}

bool check_output_name(const char* name) {
    file_identity identity;
    if (!identify_name(name, false, identity)) return false;
    bool seen = std::any_of(checked.begin(), checked.end(),
                            [&](const file_identity& other) { return same_file(identity, other); });
    if (identity.link || is_guarded(identity) || seen) fail(2, "cannot overwrite file %s", name);
    if (!identity.regular) fail(3, "cannot open file %s", name);
    checked.push_back(identity);
    return true;
}

void check_input_name(const char* name) {
    file_identity identity;
    if (!identify_name(name, true, identity) || identity.directory) {
        fail(3, "cannot open file %s", name);
    }
    if (is_guarded(identity)) fail(2, "cannot overwrite file %s", guarded_name.c_str());
}

std::FILE* open_to_replace(const char* name) {
    file_identity identity;
    return open_unemptied(name, false, identity);
}

void empty_file(std::FILE* stream, const char* name) {
    file_identity identity;
    if (!identify_stream(stream, identity)) fail(3, "cannot open file %s", name);
    empty_identified(stream, identity, name);
}

std::FILE* open_file(const char* name, bool for_writing) {
    if (for_writing) {
        file_identity identity;
        std::FILE* stream = open_unemptied(name, true, identity);
        if (run_settings.overwrite) empty_identified(stream, identity, name);
        return stream;
    }
    std::FILE* stream = open_for_reading(name);
    file_identity identity;
    // Some systems open a directory for reading; its first read would then fail.
    if (stream == nullptr || !identify_stream(stream, identity) || identity.directory) {
        fail(3, "cannot open file %s", name);
    }
    if (is_guarded(identity)) fail(2, "cannot overwrite file %s", guarded_name.c_str());
    return stream;
}

bool close_written(std::FILE* stream) {
    bool written = std::fflush(stream) == 0 && !std::ferror(stream);
    return std::fclose(stream) == 0 && written;
}
