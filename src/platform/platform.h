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

// Every text the tool writes to standard output or error goes through here, formatted as by
// printf: names in it are UTF-8, and a console that takes another encoding is given the same
// characters. A failure shows in the stream's error indicator. Nothing is allocated: a text is
// formatted into room of TEXT_LIMIT bytes, enough for any name a command line can give (128 KiB
// on Linux, less elsewhere) and the words around it; a longer one is cut there.
constexpr std::size_t TEXT_LIMIT = 128 * 1024 + 256;
void print_text(std::FILE* stream, const char* format, ...);
void vprint_text(std::FILE* stream, const char* format, va_list arguments);

// True where stream is a terminal (a Windows console), which a person is watching.
bool is_terminal(std::FILE* stream);

// True only when it is certain that no file, directory or link of that name exists: a name
// too long for the system to hold (name_can_exist) is free.
bool name_is_free(const char* name);

// False for a name that no file can have here, being longer than the system's limits on a
// name or a path (Linux: 255 bytes a name, 4095 a path; Windows: 255 UTF-16 units a name and,
// unless long paths are on for the process, 259 a full path).
bool name_can_exist(const char* name);

// The name of the file at path without its directory, which differs between systems: what
// follows the last separator.
std::string_view last_component(std::string_view path);

// Whether c separates directories in a path: '/', and on Windows a backslash too.
bool is_separator(char c);

// The length of path's root, which no ".." leaves: "/" on POSIX; on Windows "C:\", "C:" (the
// current directory of drive C), "\" or "\\server\share\". 0 for a path relative to the
// current directory, which a directory may be put before.
std::size_t root_length(std::string_view path);

// Whether two names are the same as the system compares names: byte for byte on POSIX (where
// a FAT or exFAT filesystem may still fold case, as the caller finds out from the files), and
// on Windows an ordinal comparison that ignores case, as its filesystems make.
bool same_name(std::string_view a, std::string_view b);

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

// Puts a stand-in in the place of descriptors 0, 1 and 2 where they are closed, so that no file
// the run opens takes their place and no listing or message lands in one, and makes vector hold
// the arguments in UTF-8. On POSIX a stand-in is one end of a pipe of its own whose other end is
// closed (the read end for 0, the write end for 1 and 2): it reads as ended and refuses every
// write, and its identity tells it from any file the run opens. On Windows it is the null
// device, which has no identity there.
struct process_start {
    const char* failed = nullptr;  // the stream whose stand-in could not be made
    file_identity stand_ins[3];    // known only for a stand-in made in this start
};
process_start start_process(int& count, char**& vector);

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

// What lies where a stream open on a file stands, for a copy that keeps a file's holes: a hole of
// hole bytes (up to data, or to the end of the file when to_end), or else data, data bytes of it
// before the next hole (-1: to the end, which a file without holes always has, or where the
// system cannot tell). at is the position looked from; lost is set where the stream could not
// be put back there. A stream on no regular file has no hole.
struct file_extent {
    std::int64_t at = -1;
    std::int64_t hole = 0;
    std::int64_t data = -1;
    bool to_end = false;
    bool lost = false;
};
file_extent extent_at(std::FILE* stream);

// Writes what the stream and the system hold of the file open as stream out to its device, and
// waits until the device has it; false where that failed. A file that lies on no device (a
// pipe, a terminal) has nothing to write out.
bool flush_to_device(std::FILE* stream);

// The same for the directory that holds name, so that the names made and removed in it are on
// the device too; true where the system keeps them there by itself (Windows).
bool flush_directory_of(const char* name);

// Moves a stream that holds no buffered bytes to the position at; false where it cannot.
bool move_to(std::FILE* stream, std::int64_t at);

// Moves target, a regular file, bytes forward without writing them, so that they read as zeros
// and take no space, and sets at to where it then stands: false (and lost false) where target
// is no regular file or cannot tell where it stands, so that the zeros must be written; lost
// where the move itself failed. A file ends where its last write ended: end_at gives one that
// ends in such a hole its size, size bytes; false where it cannot.
bool leave_hole(std::FILE* target, std::int64_t bytes, bool& lost, std::int64_t& at);
bool end_at(std::FILE* target, std::int64_t size);

// Writes size bytes of UTF-8 text, at most TEXT_LIMIT, to standard output or error, as
// print_text describes.
void write_text(std::FILE* stream, const char* text, std::size_t size);

// Lets nothing more of what the process writes to standard output reach its file: what the
// stream still holds fails to be written at the exit instead of landing there.
void drop_standard_output();

// How many more streams, of count at most, the process could hold open at once besides those it
// holds: opens them on copies of descriptor 0, and closes them again.
int streams_available(int count);

struct kernel_copied {
    std::int64_t bytes = 0;
    // A stream that could not be moved past the copied bytes: its position is lost.
    bool source_lost = false;
    bool target_lost = false;
    // With read_back, once bytes were copied: the target's file open for reading at the first
    // of them, for the caller to read and close; null where it could not be positioned there.
    std::FILE* written = nullptr;
};

// The least a range that starts off a block boundary must hold for the kernel to copy it: below
// it, the copy's own calls cost more than the reads and writes they spare (Linux, tmpfs).
constexpr std::int64_t KERNEL_COPY_ANY_OFFSET = std::int64_t{4} << 20;

// Copies up to limit bytes (a negative limit: to the end) from source to target inside the
// kernel, from each stream's position, where the system and the two files allow it and it is
// worth it (Linux: ranges of whole blocks, cloned where the filesystem shares blocks between
// files, copied on tmpfs, as are ranges of KERNEL_COPY_ANY_OFFSET bytes or more at any offset
// there), and leaves both streams just past the bytes it copied. It stops
// short, at 0 where it cannot start, and leaves the rest to a copy through memory: the end of
// the source, which only a read confirms, and any failure, which the read or the write then
// reports. With read_back it copies only where it can also give back the copied bytes as the
// target's file holds them.
kernel_copied kernel_copy(std::FILE* source, std::FILE* target, std::int64_t limit, bool read_back);
