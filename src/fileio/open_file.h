// The opens of a run, one per role: each checks what it opens on the descriptor it opened (its
// kind, its identity, whom it belongs to) against the run's guard, and gives back a stream
// ready for its use. A file that cannot be opened is status 3; one that the run must not
// replace, or that is the whole file or the listing's file, is status 2.
#pragma once

#include <cstdio>

#include "guard.h"

// The whole file of a split, to read: anything but a directory (a pipe or a device too). It
// becomes the guarded whole, and bulk copies read it.
std::FILE* open_whole_to_split(file_guard& guard, const char* name);

// A member a split writes, empty: the index or the sums file; open_part_to_write for a part,
// which bulk copies write. Without overwrite the name must not exist yet (status 2); with it, an
// existing file is emptied, but never through a symbolic link at name, never a file the run has
// written already, and in a shared sticky directory only the user's or the directory owner's
// (status 2). A member must be a regular file (status 3), and opening one never blocks.
std::FILE* open_member(file_guard& guard, const char* name);
std::FILE* open_part_to_write(file_guard& guard, const char* name);

// The index of a join, to read: anything but a directory.
std::FILE* open_index_to_read(file_guard& guard, const char* name);

// A part of a join, to read by bulk copies: a regular file, or without overwrite also a FIFO,
// read as it comes; anything else is status 3.
std::FILE* open_part_to_read(file_guard& guard, const char* name);

// A sums file, to read: only a regular file, opened without waiting. Its bits narrow nothing.
std::FILE* open_sums_to_read(file_guard& guard, const char* name);

// The whole file of a join, to write by bulk copies; it becomes the guarded whole. A link at
// name is followed (the user named it) outside shared sticky directories, and it may be a device
// or a pipe. With overwrite an existing file keeps its bytes until empty_whole, so a run can
// still give up without having destroyed it. A file it creates, where the name is free or a link
// that leads nowhere, stays private until close_whole.
std::FILE* open_whole_to_join(file_guard& guard, const char* name);
void empty_whole(file_guard& guard, std::FILE* stream, const char* name);

// Opens name to read, without waiting and without following a link, for a look at a file the
// run may remove (see removal.h), and gives its identity; null where what is there is no
// regular file, is the whole file, the listing's or standard error's, or cannot be opened.
std::FILE* open_to_inspect(const file_guard& guard, const char* name, file_identity& identity);

// True when the file open as stream is a regular file, which can be read again from its start.
bool is_regular(std::FILE* stream);

// Closes a stream that was written; false when any of its bytes may not have reached the file,
// or with --sync its device.
bool close_written(std::FILE* stream);

// Closes the whole file of a join like close_written, and gives a whole the run created its
// final permissions: those that the index and every part share, under the umask.
bool close_whole(const file_guard& guard, std::FILE* whole);
