// Decided here, where the rules leave room:
// - Without overwrite, a file for writing is created exclusively, so an existing name, a
//   dangling symbolic link or an unreadable file is never replaced, and nothing can slip in
//   between a check and the create.
// - One file per run is guarded: the whole file, which a split reads and a join writes. No
//   other file the run opens may be that file, whatever name or link it is reached by: an
//   output is compared before it is emptied, an input before a byte of it is read, and the
//   refusal names the file that would have been overwritten.
// - With overwrite, an output is opened without truncation first and emptied only after that
//   comparison, so a link to the file being read is refused instead of truncated.
// - Streams doing the bulk copying are unbuffered: copy_bytes' one buffer is the only place
//   their bytes pass through, and what the kernel copies passes through none.

#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "fileio.h"
#include "platform.h"

namespace {

file_identity guarded;
std::string guarded_name;

bool is_guarded(const file_identity& identity) {
    return guarded.known && identity.known && identity.volume == guarded.volume &&
           identity.file == guarded.file;
}

// Without overwrite the file is new, and identity stays unknown.
std::FILE* open_unemptied(const char* name, file_identity& identity) {
    std::FILE* stream = nullptr;
    if (run_settings.overwrite) {
        stream = open_without_emptying(name, identity);
        if (stream != nullptr && is_guarded(identity)) fail(2, "cannot overwrite file %s", name);
    } else {
        bool name_taken = false;
        stream = create_new_file(name, name_taken);
        if (name_taken) fail(2, "cannot overwrite file %s", name);
    }
    if (stream == nullptr) fail(3, "cannot open file %s", name);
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

bool refuse_guarded_name(const char* name) {
    file_identity identity;
    if (!identify_name(name, identity)) return false;
    if (is_guarded(identity)) fail(2, "cannot overwrite file %s", guarded_name.c_str());
    return true;
}

std::FILE* open_to_replace(const char* name) {
    file_identity identity;
    return open_unemptied(name, identity);
}

void empty_file(std::FILE* stream, const char* name) {
    file_identity identity;
    if (!identify_stream(stream, identity)) fail(3, "cannot open file %s", name);
    empty_identified(stream, identity, name);
}

std::FILE* open_file(const char* name, bool for_writing) {
    if (for_writing) {
        file_identity identity;
        std::FILE* stream = open_unemptied(name, identity);
        if (run_settings.overwrite) empty_identified(stream, identity, name);
        return stream;
    }
    std::FILE* stream = open_for_reading(name);
    if (stream == nullptr) fail(3, "cannot open file %s", name);
    file_identity identity;
    if (guarded.known && !identify_stream(stream, identity)) fail(3, "cannot open file %s", name);
    if (is_guarded(identity)) fail(2, "cannot overwrite file %s", guarded_name.c_str());
    return stream;
}

bool close_written(std::FILE* stream) {
    bool written = std::fflush(stream) == 0 && !std::ferror(stream);
    return std::fclose(stream) == 0 && written;
}

void finish_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail(5, "cannot write to output file");
}
