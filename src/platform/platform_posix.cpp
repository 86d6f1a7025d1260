// POSIX.1-2008 only, so that the same file builds on Linux, macOS and the BSDs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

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

std::string directory_of(const char* name) {
    std::string directory = name;
    std::size_t slash = directory.rfind('/');
    if (slash == std::string::npos) return ".";
    directory.resize(slash == 0 ? 1 : slash);
    return directory;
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

const char* start_process(int&, char**&) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The opposite of the descriptor's use, so that any use of it fails.
        int null = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (null != fd) return "/dev/null";
    }
    // A reader that went away, or a file size limit, must fail the write that meets it, so
    // that the run reports it and ends in order, instead of being killed halfway.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return nullptr;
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
    std::string directory = directory_of(name);
    directory_facts facts;
    // Adding a name needs write and search permission, for the ids the run acts with.
    facts.accepts_new_names =
        ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    struct stat status;
    if (::stat(directory.c_str(), &status) == 0) {
        facts.shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
        facts.owner = static_cast<std::uint64_t>(status.st_uid);
    }
    return facts;
}

bool flush_to_device(std::FILE* stream) {
    return std::fflush(stream) == 0 && flush_descriptor(::fileno(stream));
}

bool flush_directory_of(const char* name) {
    int fd = ::open(directory_of(name).c_str(), O_RDONLY | O_DIRECTORY | OPEN_FLAGS);
    if (fd < 0) return false;
    bool flushed = flush_descriptor(fd);
    return ::close(fd) == 0 && flushed;
}

bool move_back(std::FILE* stream, std::int64_t bytes) {
    return ::fseeko(stream, -static_cast<off_t>(bytes), SEEK_CUR) == 0;
}

bool remove_file(const char* name) {
    return ::unlink(name) == 0;
}

bool name_is_free(const char* name) {
    struct stat status;
    return ::lstat(name, &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

bool is_system_help_switch(const char*) {
    return false;
}

void write_text(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}
