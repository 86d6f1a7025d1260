// File access: opening under the overwrite guard, checked closing, and copying, by the kernel
// where it can and otherwise in bounded chunks through one process-wide buffer, and the SHA-256
// sums of the bytes that pass. Every failure here ends the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Measured by bench/run --buffer-sizes (ext4 and tmpfs, CPU over split's and cat's): 512 KiB
// and 1 MiB cost least, 6 to 10% less than 256 KiB on 10 MB parts and joins, 2 MiB more again;
// 1 MiB reads ten default-size parts at once, and keeps the peak RSS near 2.5 MiB (2 MiB: 3.7).
constexpr std::int32_t COPY_CHUNK_SIZE = 1024 * 1024;

// Every file is checked on the descriptor it was opened with, for what it is (its kind and
// identity) and whom it belongs to; a look at a name beforehand only lets a run fail before it
// has changed anything.
//
// Opens name for reading (the whole file of a split, the index of a join), or for writing on an
// empty file (a member of the set, in a split). A file for reading that is a directory, or any
// other that cannot be opened, is status 3. A file for writing must not exist yet without
// overwrite (status 2); with it, an existing file is emptied, but a symbolic link at name is
// refused (status 2), never followed, as is a file the run has written already; in a shared
// sticky directory (/tmp) the file must belong to the user or to the directory's owner (status
// 2). A member must be a regular file: a directory, a device or a FIFO is status 3, and opening
// one never blocks. A file that is the whole file, or where the listing goes, is status 2.
std::FILE* open_file(const char* name, bool for_writing);

// Opens a part of a join for reading: a regular file, or without overwrite also a FIFO, read
// as it comes; anything else is status 3. Otherwise as open_file.
std::FILE* open_part(const char* name);

// Opens a sums file for reading like open_file, without waiting, and only a regular file:
// anything else is status 3.
std::FILE* open_regular(const char* name);

// True when the file open as stream is a regular file, which can be read again from its start.
bool is_regular(std::FILE* stream);

// A file that a split with overwrite removes once the new set is written, if it turns out to
// belong to the set being replaced (a sums file that describes it). open_to_inspect opens name
// to read, without waiting and without following a link, or gives null where what is there is
// no regular file, is the whole file or the listing's, or cannot be opened: it is then left
// alone, and no bits are taken from it. mark_for_removal closes it and checks, before anything
// changes, that the run may remove it: status 2 in a shared sticky directory for a file of
// neither the user nor the directory's owner, 3 where the directory takes no changes.
// remove_marked removes it, if name still is that file: status 2 where it cannot.
std::FILE* open_to_inspect(const char* name);
void mark_for_removal(std::FILE* stream, const char* name);
void remove_marked(const char* name);

// Opens the whole file of a join for writing like open_file, but follows a link at name (the
// user named it) outside shared sticky directories, may be a device or a pipe, and with
// overwrite an existing file keeps its bytes until empty_file, so a run can still give up
// without having destroyed it. A file it creates stays private until close_whole.
std::FILE* open_to_replace(const char* name);
void empty_file(std::FILE* stream, const char* name);

// Makes the open file name the whole file: the one that no other file of the run may be
// (status 2), nor the file the listing goes to.
void guard_file(std::FILE* stream, const char* name);

// The size of the guarded file when it is a regular file, or -1 (a pipe, a device).
std::int64_t guarded_size();

// Permissions: every file the run reads narrows the read and write bits that the files it writes
// may have. Members a split creates get the whole file's bits, narrowed by the umask; one it
// replaces, and a join's whole that it replaces, are narrowed to them before a byte is written;
// a whole a join creates gets the bits shared by the index and every part, under the umask, only
// once it is complete. Nothing is ever widened, and only read and write bits are touched.

// Checks, before a split with overwrite empties anything, a member it is going to write: status 2
// when name is a symbolic link, the whole file, the listing's file, the same file as a name
// checked before, a file in a shared sticky directory that belongs to neither the user nor the
// directory's owner, or one with more permissions than the whole file whose mode the user
// cannot narrow; status 3 when it is not a regular file or cannot be opened for writing. False
// when nothing is at name.
bool check_output_name(const char* name);

// Checks, before a split with overwrite empties anything, that name can be created in its
// directory, as far as the system tells without writing: status 3 where it cannot.
void check_new_name(const char* name);

// Checks, before a join with overwrite empties the whole file, a part it is going to read: status
// 3 when name is not a regular file (missing, a directory, a FIFO, a device) or cannot be opened
// for reading, status 2 when it is the whole file or the listing's.
void check_input_name(const char* name);

// Makes a freshly opened stream that carries the bulk of the bytes unbuffered: copy_bytes then
// moves them straight between the system and its one buffer, or lets the kernel copy them. It
// holds no bytes read ahead, even where a closed stream at the same address did.
void make_unbuffered(std::FILE* stream);

// Closes a stream that was written; false when any of its bytes may not have reached the file.
bool close_written(std::FILE* stream);

// Closes the whole file of a join like close_written, and gives a whole the run created its
// final permissions.
bool close_whole(std::FILE* whole);

// Copies up to limit bytes (a negative limit: to the end of source) and returns the count. With
// a limit it reads a buffer at a time, and the bytes past the limit wait for the next copy from
// the same source: the source is then read only through copy_bytes and source_exhausted. A
// failed read ends the process with status 4, a failed write with status 5.
std::int32_t copy_bytes(std::FILE* source, std::FILE* target, std::int32_t limit);

// Gives a target whose copies ended in a hole its full size, so that it holds every byte copied
// so far: runs call it after each part. A failure ends the process with status 5.
void end_holes(std::FILE* target);

// True when source has no byte left for copy_bytes; reads ahead to find out, because the end
// of a stream is only known after a read. A failed read ends the process with status 4.
bool source_exhausted(std::FILE* source);

// Drops what copy_bytes read ahead from stream, which is being made anew: make_unbuffered
// calls it for every bulk stream.
void forget_read_ahead(std::FILE* stream);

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

// The sums that copy_bytes and hash_rest add every byte they read to, up to two (a part's and
// the whole's); null for none, as before any call. A range the kernel copied is read back from
// the source once to be added, so hashing costs a read where the kernel would have spared it.
void hash_copies_into(sha256_state* first, sha256_state* second);

// Reads source from where it stands to its end into the sums of hash_copies_into. A failed read
// ends the process with status 4.
void hash_rest(std::FILE* source);
