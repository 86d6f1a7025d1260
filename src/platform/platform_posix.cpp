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
    identity.size = identity.regular ? static_cast<std::int64_t>(status.st_size) : -1;
    identity.permissions = static_cast<unsigned>(status.st_mode) & 0666;
}

std::FILE* write_stream(int fd) {
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) ::close(fd);
    return stream;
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

std::FILE* open_for_reading(const char* name) {
    return std::fopen(name, "rb");
}

std::FILE* create_new_file(const char* name, unsigned permissions, bool& name_taken,
                           file_identity& identity) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    name_taken = fd < 0 && errno == EEXIST;
    identity = file_identity{};
    identity.regular = fd >= 0;  // what O_EXCL creates is a new, empty regular file
    return write_stream(fd);
}

std::FILE* open_without_emptying(const char* name, unsigned permissions, bool follow_link,
                                 file_identity& identity) {
    identity = file_identity{};
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    int fd = ::open(name, flags, permissions);
    if (fd < 0) {
        identity.link = !follow_link && errno == ELOOP;
        return nullptr;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return nullptr;
    }
    fill_identity(status, identity);
    return write_stream(fd);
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

bool remove_file(const char* name) {
    return ::unlink(name) == 0;
}

bool name_is_free(const char* name) {
    struct stat status;
    return ::lstat(name, &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool is_system_help_switch(const char*) {
    return false;
}

void write_text(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}
