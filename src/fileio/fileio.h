// File access: opening under the overwrite guard, checked closing, and copying, by the kernel
// where it can and otherwise in bounded chunks through one process-wide buffer. Every failure
// here ends the process.
#pragma once

#include <cstdint>
#include <cstdio>

// Measured on whole runs through memory (10 MB parts of 256 MiB): 256 KiB cost least; 64 and
// 128 KiB make more system calls and cost up to 15% more, 512 KiB and 1 MiB, which no longer
// stay in the processor's cache, up to 8% more.
constexpr std::int32_t COPY_CHUNK_SIZE = 256 * 1024;

// Opens descriptors 0, 1 and 2 on the null device where they are closed, so that no file the
// run opens takes their place and no listing or message lands in one, and makes vector hold
// the arguments in UTF-8.
void start_process(int& count, char**& vector);

// Opens name for reading, or for writing on an empty file. Without overwrite a file opened
// for writing must not exist yet (status 2); with it, an existing file is emptied. A file that
// is the guarded one is refused with status 2. Any other failure to open is status 3.
std::FILE* open_file(const char* name, bool for_writing);

// Opens name for writing like open_file, but with overwrite an existing file keeps its bytes
// until empty_file, so a run can still give up without having destroyed it.
std::FILE* open_to_replace(const char* name);
void empty_file(std::FILE* stream, const char* name);

// Makes the open file name the one that no other file of the run may be (status 2).
void guard_file(std::FILE* stream, const char* name);

// Refuses name with status 2 when it is the guarded file; false when it cannot be found.
bool refuse_guarded_name(const char* name);

// Makes a freshly opened stream that carries the bulk of the bytes unbuffered: copy_bytes then
// moves them straight between the system and its one buffer, or lets the kernel copy them, and
// the stream and its descriptor are always at the same position.
void make_unbuffered(std::FILE* stream);

// Closes a stream that was written; false when any of its bytes may not have reached the file.
bool close_written(std::FILE* stream);

bool remove_file(const char* name);

// A listing that did not reach standard output ends the run with status 5.
void finish_standard_output();

// Copies up to limit bytes (a negative limit: to the end of source) and returns the count,
// never reading past limit. A failed read ends the process with status 4, a failed write with
// status 5.
std::int32_t copy_bytes(std::FILE* source, std::FILE* target, std::int32_t limit);

// True when source has no byte left; reads (and drops) one byte to find out, because the end
// of a stream is only known after a read. A failed read ends the process with status 4.
bool source_exhausted(std::FILE* source);
