// File access: opening under the overwrite guard, checked closing, and copying, by the kernel
// where it can and otherwise in bounded chunks through one process-wide buffer, and the SHA-256
// sums of the bytes that pass. Every failure here ends the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Measured on whole runs through memory (10 MB parts of 256 MiB): 256 KiB cost least; 64 and
// 128 KiB make more system calls and cost up to 15% more, 512 KiB and 1 MiB, which no longer
// stay in the processor's cache, up to 8% more.
constexpr std::int32_t COPY_CHUNK_SIZE = 256 * 1024;

// Opens name for reading, or for writing on an empty file. A file for reading that is a
// directory, or any other that cannot be opened, is status 3. A file for writing is a member of
// the set: without overwrite it must not exist yet (status 2); with it, an existing file is
// emptied, but a symbolic link at name is refused (status 2), never followed. Either way it must
// be a regular file, not a device (status 3). A file that is the guarded one is status 2.
std::FILE* open_file(const char* name, bool for_writing);

// Opens the whole file of a join for writing like open_file, but follows a link at name (the
// user named it), and with overwrite an existing file keeps its bytes until empty_file, so a
// run can still give up without having destroyed it.
std::FILE* open_to_replace(const char* name);
void empty_file(std::FILE* stream, const char* name);

// Makes the open file name the one that no other file of the run may be (status 2).
void guard_file(std::FILE* stream, const char* name);

// The size of the guarded file when it is a regular file, or -1 (a pipe, a device).
std::int64_t guarded_size();

// Files the run creates from now on get the read and write permission bits of the file open as
// model, or of the file at model_name, narrowed by the umask; 0666 where that cannot be found.
void create_files_like(std::FILE* model);
void create_files_like(const char* model_name);

// Checks, before a split with overwrite empties anything, a member it is going to write: status 2
// when name is a symbolic link, the guarded file, or the same file as a name checked before;
// status 3 when it is a directory or a device. False when nothing is at name.
bool check_output_name(const char* name);

// Checks, before a join with overwrite empties the whole file, a part it is going to read,
// without opening it: status 3 when nothing or a directory is at name, status 2 when it is the
// guarded file.
void check_input_name(const char* name);

// Makes a freshly opened stream that carries the bulk of the bytes unbuffered: copy_bytes then
// moves them straight between the system and its one buffer, or lets the kernel copy them, and
// the stream and its descriptor are always at the same position.
void make_unbuffered(std::FILE* stream);

// Closes a stream that was written; false when any of its bytes may not have reached the file.
bool close_written(std::FILE* stream);

// Copies up to limit bytes (a negative limit: to the end of source) and returns the count,
// never reading past limit. A failed read ends the process with status 4, a failed write with
// status 5.
std::int32_t copy_bytes(std::FILE* source, std::FILE* target, std::int32_t limit);

// True when source has no byte left; reads (and drops) one byte to find out, because the end
// of a stream is only known after a read. A failed read ends the process with status 4.
bool source_exhausted(std::FILE* source);

// SHA-256 of bytes fed in pieces of any size: sha256_start, sha256_add as often as needed, then
// sha256_finish once, after which the state must be started again before it is used. The state
// is all the memory a sum needs, however many bytes it covers.
struct sha256_state {
    std::uint32_t words[8];
    std::uint64_t length;     // bytes added so far
    unsigned char block[64];  // the first length % 64 bytes of the block being filled
};

using sha256_digest = std::array<unsigned char, 32>;

void sha256_start(sha256_state& state);
void sha256_add(sha256_state& state, const void* bytes, std::size_t count);
sha256_digest sha256_finish(sha256_state& state);

// The 64 lowercase hexadecimal digits that sha256sum prints for a digest.
std::string sha256_hex(const sha256_digest& digest);
