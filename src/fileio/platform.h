// What differs between operating systems, and nothing else: how a file is created, opened
// without being emptied, identified, emptied and removed, and how the process starts (the last
// two are offered by fileio.h), and whether the kernel can copy bytes between two files by
// itself. Names are UTF-8; streams are binary; only start_process and kernel_copy end the
// process on their own.
#pragma once

#include <cstdint>
#include <cstdio>

struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool known = false;    // false for a device, which can be no file of the set
    bool regular = false;  // only a regular file is emptied
};

std::FILE* open_for_reading(const char* name);

// Creates name for writing; null when it cannot, with name_taken set when the name exists
// (a dangling symbolic link included).
std::FILE* create_new_file(const char* name, bool& name_taken);

// Opens name for writing, creating it if needed but keeping its bytes, and identifies it.
std::FILE* open_without_emptying(const char* name, file_identity& identity);

bool identify_stream(std::FILE* stream, file_identity& identity);

// False when name cannot be found.
bool identify_name(const char* name, file_identity& identity);

// Empties a stream opened for writing that has not been written to yet.
bool truncate_stream(std::FILE* stream);

// Copies up to limit bytes (a negative limit: to the end) from source to target inside the
// kernel, from each stream's position, where the system and the two files allow it, and leaves
// both streams just past the bytes it copied; returns their count. It stops short, at 0 where
// it cannot start, and leaves the rest to a copy through memory: the end of the source, which
// only a read confirms, and any failure, which the read or the write then reports. A stream it
// cannot move past the copied bytes ends the process (status 4 for source, 5 for target).
std::int64_t kernel_copy(std::FILE* source, std::FILE* target, std::int64_t limit);
