// The ground floor: what differs between operating systems, and nothing else. How the process
// starts, how text reaches standard output and error, how a file is created, opened without
// being emptied, identified, emptied, moved in, flushed to its device and removed, how a name is
// known to be free, and whether the kernel can copy bytes between two files by itself. Names are
// UTF-8; streams are binary. Nothing here ends the process: every failure is told to the caller,
// which reports it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Opens descriptors 0, 1 and 2 on the null device where they are closed, so that no file the
// run opens takes their place and no listing or message lands in one, and makes vector hold
// the arguments in UTF-8. Returns the null device's name when it cannot open it, else null.
const char* start_process(int& count, char**& vector);

// Every text the tool writes to standard output or error goes through here, formatted as by
// printf: names in it are UTF-8, and a console that takes another encoding is given the same
// characters. A failure shows in the stream's error indicator.
void print_text(std::FILE* stream, const char* format, ...);
void vprint_text(std::FILE* stream, const char* format, va_list arguments);

// True where stream is a terminal (a Windows console), which a person is watching.
bool is_terminal(std::FILE* stream);

// True only when it is certain that no file, directory or link of that name exists.
bool name_is_free(const char* name);

// The name of the file at path without its directory, which differs between systems: what
// follows the last separator.
std::string_view last_component(std::string_view path);

// True for the system's own way of asking a program for help, which can name no file there:
// "/?" on Windows. Elsewhere nothing, and "/?" is a file name like any other.
bool is_system_help_switch(const char* argument);

bool remove_file(const char* name);

struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool known = false;      // false for a device, which can be no file of the set
    bool regular = false;    // a file on a disk: only such a file is emptied or holds a part
    bool directory = false;  // opens as no file at all on some systems, and reads on none
    bool link = false;       // a symbolic link, seen only where links are not followed
    bool fifo = false;       // a named pipe, whose bytes are known only as they are read
    std::int64_t size = -1;  // of a regular file
    // The mode bits and the owner's user id; all permissions and user 0 on Windows.
    unsigned mode = 0666;
    std::uint64_t owner = 0;
};

// Opens name for reading and identifies what opened. Without waiting, a FIFO that nobody writes
// to opens at once instead of blocking the run (it then reads as empty). Null when it cannot.
std::FILE* open_for_reading(const char* name, bool without_waiting, file_identity& identity);

// Creates name for writing, with the given permission bits narrowed by the umask; null when it
// cannot, with name_taken set when the name exists (a dangling symbolic link included). What
// it creates is a new, empty file on a disk.
std::FILE* create_new_file(const char* name, unsigned permissions, bool& name_taken,
                           file_identity& identity);

// Opens name for writing, creating it if needed but keeping its bytes, and identifies it. With
// follow_link false a symbolic link at name is not opened: null, with identity.link set.
// Without waiting, a FIFO opens only where a reader has it open, and never blocks the run.
std::FILE* open_without_emptying(const char* name, unsigned permissions, bool follow_link,
                                 bool without_waiting, file_identity& identity);

// Whether name could be opened, for writing (without following a link at name, creating,
// emptying or waiting) or for reading (without waiting): opens it and closes it again.
bool can_open(const char* name, bool for_writing);

bool identify_stream(std::FILE* stream, file_identity& identity);

// False when name cannot be found. With follow_link false a symbolic link at name is
// identified as itself.
bool identify_name(const char* name, bool follow_link, file_identity& identity);

// Empties a stream opened for writing that has not been written to yet.
bool truncate_stream(std::FILE* stream);

// Gives the file open as stream these mode bits; true where the system has none to give.
bool change_mode(std::FILE* stream, unsigned mode);

// The permission bits that new files do not get (the umask); none on Windows.
unsigned creation_mask();

// The user the run acts as, as the owner of a file names it; the superuser may change any
// file's mode.
std::uint64_t running_user();
bool running_as_superuser();

// What the directory that holds name allows. Where anyone may add names but only their owners
// may remove them (a sticky directory that all may write to, such as /tmp), it is shared, and a
// file there is trusted only when it belongs to the user or to the directory's owner.
struct directory_facts {
    bool accepts_new_names = true;  // as far as the system can tell without writing
    bool shared = false;
    std::uint64_t owner = 0;
};
directory_facts look_at_directory_of(const char* name);

// Writes what the stream and the system hold of the file open as stream out to its device, and
// waits until the device has it; false where that failed. A file that lies on no device (a
// pipe, a terminal) has nothing to write out.
bool flush_to_device(std::FILE* stream);

// The same for the directory that holds name, so that the names made and removed in it are on
// the device too; true where the system keeps them there by itself (Windows).
bool flush_directory_of(const char* name);

// Moves a stream that holds no buffered bytes back by bytes from where it stands, so that what
// was just copied past can be read again; false where it cannot.
bool move_back(std::FILE* stream, std::int64_t bytes);

// Writes UTF-8 text to standard output or error, as print_text describes.
void write_text(std::FILE* stream, const std::string& text);

struct kernel_copied {
    std::int64_t bytes = 0;
    // A stream that could not be moved past the copied bytes: its position is lost.
    bool source_lost = false;
    bool target_lost = false;
};

// Copies up to limit bytes (a negative limit: to the end) from source to target inside the
// kernel, from each stream's position, where the system and the two files allow it and it is
// worth it (Linux: ranges of whole blocks, cloned where the filesystem shares blocks between
// files, copied on tmpfs), and leaves both streams just past the bytes it copied. It stops
// short, at 0 where it cannot start, and leaves the rest to a copy through memory: the end of
// the source, which only a read confirms, and any failure, which the read or the write then
// reports.
kernel_copied kernel_copy(std::FILE* source, std::FILE* target, std::int64_t limit);
