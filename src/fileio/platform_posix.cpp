// POSIX.1-2008 only, so that the same file builds on Linux, macOS and the BSDs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "fileio.h"
#include "platform.h"

namespace {

// Inode numbers repeat across file systems, so two names are the same file only when volume and
// file both match.
void fill_identity(const struct stat& status, file_identity& identity) {
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    identity.known = true;
    identity.regular = S_ISREG(status.st_mode);
}

}  // namespace

// Fills any closed standard descriptor, since a file opened later would otherwise take its number
// and receive the program's messages.
void start_process(int&, char**&) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The opposite of the descriptor's use, so that any use of it fails.
        int null = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        // open returns the lowest free number, and the loop has already made sure the lower ones
        // are in use: with 1 closed and 0 open, it returns 1.
        if (null != fd) fail(3, "cannot open file /dev/null");
    }
}

std::FILE* open_for_reading(const char* name) {
    return std::fopen(name, "rb");
}

std::FILE* create_new_file(const char* name, bool& name_taken) {
    // C11's exclusive mode: one open, where open and fdopen would cost a second call per part.
    std::FILE* stream = std::fopen(name, "wbx");
    name_taken = stream == nullptr && errno == EEXIST;
    return stream;
}

std::FILE* open_without_emptying(const char* name, file_identity& identity) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat status;
    // Unlike fopen, fdopen with "wb" does not truncate, so the old bytes survive until
    // truncate_stream.
    std::FILE* stream = ::fstat(fd, &status) == 0 ? ::fdopen(fd, "wb") : nullptr;
    // The stream owns fd only once fdopen succeeds; until then it must be closed here.
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    fill_identity(status, identity);
    return stream;
}

bool identify_stream(std::FILE* stream, file_identity& identity) {
    struct stat status;
    if (::fstat(::fileno(stream), &status) != 0) return false;
    fill_identity(status, identity);
    return true;
}

bool identify_name(const char* name, file_identity& identity) {
    struct stat status;
    // stat follows symbolic links, so a link gets its target's identity, and a dangling one
    // returns false.
    if (::stat(name, &status) != 0) return false;
    fill_identity(status, identity);
    return true;
}

bool truncate_stream(std::FILE* stream) {
    // ftruncate leaves the file offset alone; after earlier writes, the next one would leave a gap
    // of zeros.
    return ::ftruncate(::fileno(stream), 0) == 0;
}

bool remove_file(const char* name) {
    return ::unlink(name) == 0;
}

bool name_is_free(const char* name) {
    struct stat status;
    // lstat sees a dangling link as taken. Other errors, such as a denied search, do not prove the
    // name free.
    return ::lstat(name, &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

void write_text(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}
