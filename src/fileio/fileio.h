// File access: opening under the overwrite guard, checked closing, and copying in bounded
// chunks through one process-wide buffer. Every failure here ends the process.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr std::int32_t COPY_CHUNK_SIZE = 16384;

// Opens name for reading, or for writing on an empty file. Without overwrite a file opened
// for writing must not exist yet (status 2); with it, the file is truncated unless it is the
// file passed to guard_input (status 2). Any other failure to open is status 3.
std::FILE* open_file(const char* name, bool for_writing);

// Gives a freshly opened stream that carries the bulk of the bytes a large static buffer.
// At most one such stream per direction may be open at a time.
void use_bulk_buffer(std::FILE* stream, bool for_writing);

// Marks the open input name as the one file that no later open_file for writing may truncate.
void guard_input(std::FILE* input, const char* name);

// Closes a stream that was written; false when any of its bytes may not have reached the file.
bool close_written(std::FILE* stream);

// Copies up to limit bytes (a negative limit: to the end of source) and returns the count.
// A failed read ends the process with status 4, a failed write with status 5.
std::int32_t copy_bytes(std::FILE* source, std::FILE* target, std::int32_t limit);

// True when source has no byte left; reads (and drops) one byte to find out, because the end
// of a stream is only known after a read. A failed read ends the process with status 4.
bool source_exhausted(std::FILE* source);
