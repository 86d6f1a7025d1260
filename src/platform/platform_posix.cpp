// POSIX.1-2008 only, so that the same file builds on Linux, macOS and the BSDs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform.h"

namespace {

void fill_identity(const struct stat& status, file_identity& identity) {
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    identity.known = true;
    identity.regular = S_ISREG(status.st_mode);
    identity.directory = S_ISDIR(status.st_mode);
    identity.link = S_ISLNK(status.st_mode);
    identity.fifo = S_ISFIFO(status.st_mode);
    identity.size = identity.regular ? static_cast<std::int64_t>(status.st_size) : -1;
    identity.mode = static_cast<unsigned>(status.st_mode) & 07777;
    identity.owner = static_cast<std::uint64_t>(status.st_uid);
}

// A descriptor opened and identified, as a stream; null, with nothing left open, where either
// failed.
std::FILE* identified_stream(int fd, const char* mode, file_identity& identity) {
    if (fd < 0) return nullptr;
    struct stat status;
    std::FILE* stream = nullptr;
    if (::fstat(fd, &status) == 0) {
        fill_identity(status, identity);
        stream = ::fdopen(fd, mode);
    }
    if (stream == nullptr) ::close(fd);
    return stream;
}

// Any open of a file of the run: never a terminal taken as the controlling one, never inherited.
constexpr int OPEN_FLAGS = O_CLOEXEC | O_NOCTTY;

// Room for the longest path the system takes.
constexpr std::size_t DIRECTORY_ROOM = 4096;

// The directory that holds name, written into directory, which has DIRECTORY_ROOM bytes; false
// where it is longer than a path can be.
bool directory_of(const char* name, char* directory) {
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
        return true;
    }
    std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (length >= DIRECTORY_ROOM) return false;
    std::memcpy(directory, name, length);
    directory[length] = '\0';
    return true;
}

// A pipe, a terminal or a socket has no device to be flushed to: the system says so with
// EINVAL, and there is nothing to wait for.
bool flush_descriptor(int fd) {
#ifdef F_FULLFSYNC
    // macOS: fsync hands the bytes to the drive, whose cache may still lose them.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    return ::fsync(fd) == 0 || errno == EINVAL;
}

}  // namespace

process_start start_process(int&, char**&) {
    static const char* const STREAMS[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    process_start start;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The pipe's ends take the lowest free descriptors, fd among them: the end kept is
        // moved onto fd, and the other one closed, wherever each landed.
        int ends[2];
        if (::pipe(ends) != 0) {
            start.failed = STREAMS[fd];
            return start;
        }
        int keep = ends[fd == 0 ? 0 : 1];
        int drop = ends[fd == 0 ? 1 : 0];
        bool moved = keep == fd || (::dup2(keep, fd) == fd && ::close(keep) == 0);
        if (drop != fd) ::close(drop);
        struct stat status;
        if (!moved || ::fstat(fd, &status) != 0) {
            start.failed = STREAMS[fd];
            return start;
        }
        fill_identity(status, start.stand_ins[fd]);
    }
    // A reader that went away, or a file size limit, must fail the write that meets it, so
    // that the run reports it and ends in order, instead of being killed halfway.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return start;
}

std::FILE* open_for_reading(const char* name, bool without_waiting, file_identity& identity) {
    identity = file_identity{};
    int fd = ::open(name, O_RDONLY | OPEN_FLAGS | (without_waiting ? O_NONBLOCK : 0));
    return identified_stream(fd, "rb", identity);
}

std::FILE* create_new_file(const char* name, unsigned permissions, bool& name_taken,
                           file_identity& identity) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | OPEN_FLAGS, permissions);
    name_taken = fd < 0 && errno == EEXIST;
    identity = file_identity{};
    if (fd < 0) return nullptr;
    // What O_EXCL creates is a new, empty regular file: nothing to look at.
    identity.regular = true;
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) ::close(fd);
    return stream;
}

std::FILE* open_without_emptying(const char* name, unsigned permissions, bool follow_link,
                                 bool without_waiting, file_identity& identity) {
    identity = file_identity{};
    int flags = O_WRONLY | O_CREAT | OPEN_FLAGS | (follow_link ? 0 : O_NOFOLLOW) |
                (without_waiting ? O_NONBLOCK : 0);
    int fd = ::open(name, flags, permissions);
    if (fd < 0) identity.link = !follow_link && errno == ELOOP;
    return identified_stream(fd, "wb", identity);
}

bool can_open(const char* name, bool for_writing) {
    int flags = for_writing ? O_WRONLY | O_NOFOLLOW : O_RDONLY;
    int fd = ::open(name, flags | OPEN_FLAGS | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool identify_stream(std::FILE* stream, file_identity& identity) {
    struct stat status;
    if (::fstat(::fileno(stream), &status) != 0) return false;
    fill_identity(status, identity);
    return true;
}

bool identify_name(const char* name, bool follow_link, file_identity& identity) {
    struct stat status;
    if ((follow_link ? ::stat(name, &status) : ::lstat(name, &status)) != 0) return false;
    fill_identity(status, identity);
    return true;
}

bool truncate_stream(std::FILE* stream) {
    return ::ftruncate(::fileno(stream), 0) == 0;
}

bool change_mode(std::FILE* stream, unsigned mode) {
    return ::fchmod(::fileno(stream), static_cast<mode_t>(mode)) == 0;
}

unsigned creation_mask() {
    // Reading the mask means setting it.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<unsigned>(mask);
}

// The effective user does not change during a run: asked once, not once per member.
std::uint64_t running_user() {
    static const uid_t user = ::geteuid();
    return static_cast<std::uint64_t>(user);
}

bool running_as_superuser() {
    return running_user() == 0;
}

directory_facts look_at_directory_of(const char* name) {
    // Never allocated: a run looks at it while it holds files open.
    char directory[DIRECTORY_ROOM];
    directory_facts facts;
    // Longer than a path can be: no name can be added there, nor is it shared.
    if (!directory_of(name, directory)) {
        facts.accepts_new_names = false;
        return facts;
    }
    // Adding a name needs write and search permission, for the ids the run acts with.
    facts.accepts_new_names = ::faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) == 0;
    struct stat status;
    if (::stat(directory, &status) == 0) {
        facts.shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
        facts.owner = static_cast<std::uint64_t>(status.st_uid);
    }
    return facts;
}

file_extent extent_at(std::FILE* stream) {
    file_extent extent;
    int fd = ::fileno(stream);
    struct stat status;
    // A file whose blocks cover its size has no hole: one call, and nothing to move.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::int64_t>(status.st_blocks) * 512 >= status.st_size) {
        return extent;
    }
#ifdef SEEK_HOLE
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return extent;
    extent.at = at;
    off_t hole = ::lseek(fd, at, SEEK_HOLE);
    if (hole > at) {
        extent.data = hole - at;
    } else if (hole == at) {
        off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data > at) {
            extent.hole = data - at;
        } else if (data < 0 && errno == ENXIO && status.st_size > at) {
            extent.hole = status.st_size - at;
            extent.to_end = true;
        }
    }
    // Looking moved the descriptor; the stream must stand where it stood.
    extent.lost = hole >= 0 && ::lseek(fd, at, SEEK_SET) != at;
#endif
    return extent;
}

bool move_to(std::FILE* stream, std::int64_t at) {
    return ::fseeko(stream, static_cast<off_t>(at), SEEK_SET) == 0;
}

bool leave_hole(std::FILE* target, std::int64_t bytes, bool& lost, std::int64_t& now) {
    lost = false;
    struct stat status;
    if (::fstat(::fileno(target), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    off_t at = ::ftello(target);
    // Written up to where it stands, target ends there, or further back where a hole came
    // just before. Setting its size where it ends drops what the filesystem set aside past that
    // end for the writes it expected next (XFS), which would otherwise stay in the hole. Where
    // bytes lie ahead, or that fails, the zeros are written.
    if (at < 0 || at < status.st_size) return false;
    if (at == status.st_size && ::ftruncate(::fileno(target), at) != 0) return false;
    now = at + static_cast<off_t>(bytes);
    lost = ::fseeko(target, static_cast<off_t>(now), SEEK_SET) != 0;
    return !lost;
}

bool end_at(std::FILE* target, std::int64_t size) {
    return ::ftruncate(::fileno(target), static_cast<off_t>(size)) == 0;
}

bool flush_to_device(std::FILE* stream) {
    return std::fflush(stream) == 0 && flush_descriptor(::fileno(stream));
}

bool flush_directory_of(const char* name) {
    char directory[DIRECTORY_ROOM];
    if (!directory_of(name, directory)) return false;
    int fd = ::open(directory, O_RDONLY | O_DIRECTORY | OPEN_FLAGS);
    if (fd < 0) return false;
    bool flushed = flush_descriptor(fd);
    return ::close(fd) == 0 && flushed;
}

bool remove_file(const char* name) {
    return ::unlink(name) == 0;
}

bool name_is_free(const char* name) {
    struct stat status;
    return ::lstat(name, &status) != 0 &&
           (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG);
}

// The system's own answer: it refuses such a name whatever the call, so it refuses the look.
bool name_can_exist(const char* name) {
    struct stat status;
    return ::lstat(name, &status) == 0 || errno != ENAMETOOLONG;
}

bool same_name(std::string_view a, std::string_view b) {
    return a == b;
}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

bool is_system_help_switch(const char*) {
    return false;
}

void write_text(std::FILE* stream, const char* text, std::size_t size) {
    std::fwrite(text, 1, size, stream);
}

void drop_standard_output() {
    ::close(STDOUT_FILENO);
}

int streams_available(int count) {
    // As many as a run holds at once, and a stream to spare.
    std::FILE* held[8];
    int access = ::fcntl(0, F_GETFL) & O_ACCMODE;
    const char* mode = access == O_WRONLY ? "wb" : access == O_RDWR ? "r+b" : "rb";
    int opened = 0;
    for (; opened < count && opened < 8; ++opened) {
        int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        held[opened] = fd < 0 ? nullptr : ::fdopen(fd, mode);
        if (held[opened] == nullptr) {
            if (fd >= 0) ::close(fd);
            break;
        }
    }
    for (int i = 0; i < opened; ++i)
        std::fclose(held[i]);
    return opened;
}
