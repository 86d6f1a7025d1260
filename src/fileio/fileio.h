// File access: opening under the overwrite guard, checked closing, and copying in bounded
// chunks through one process-wide buffer. Every failure here ends the process.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

constexpr std::int32_t COPY_CHUNK_SIZE = 16384;

// Opens descriptors 0, 1 and 2 on the null device where they are closed, so that no file the
// run opens takes their place and no listing or message lands in one, and makes vector hold
// the arguments in UTF-8.
void start_process(int& count, char**& vector);

// Every text the tool writes to standard output or error goes through here, formatted as by
// printf: names in it are UTF-8, and a console that takes another encoding is given the same
// characters. A failure shows in the stream's error indicator.
void print_text(std::FILE* stream, const char* format, ...);
void vprint_text(std::FILE* stream, const char* format, va_list arguments);

// True only when it is certain that no file, directory or link of that name exists.
bool name_is_free(const char* name);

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

// Gives a freshly opened stream that carries the bulk of the bytes a large static buffer.
// At most one such stream per direction may be open at a time.
void use_bulk_buffer(std::FILE* stream, bool for_writing);

// Closes a stream that was written; false when any of its bytes may not have reached the file.
bool close_written(std::FILE* stream);

bool remove_file(const char* name);

// A listing that did not reach standard output ends the run with status 5.
void finish_standard_output();

// Copies up to limit bytes (a negative limit: to the end of source) and returns the count.
// A failed read ends the process with status 4, a failed write with status 5.
std::int32_t copy_bytes(std::FILE* source, std::FILE* target, std::int32_t limit);

// True when source has no byte left; reads (and drops) one byte to find out, because the end
// of a stream is only known after a read. A failed read ends the process with status 4.
bool source_exhausted(std::FILE* source);
