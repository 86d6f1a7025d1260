// Decided here, where the rules leave room:
// - Without overwrite, a file for writing is created exclusively (O_EXCL), so an existing
//   name, a dangling symbolic link or an unreadable file is never replaced, and nothing can
//   slip in between a check and the create.
// - With overwrite, the file is opened without truncation first, compared by device and inode
//   with the guarded input, and only then emptied, so a link to the file being read is refused
//   instead of truncated.
// - Streams doing the bulk copying get large static buffers: system calls, not memory copies,
//   are what a copy costs, and the reads still never ask for more than the current part.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/cli.h"
#include "fileio.h"

namespace {

// Measured on whole runs: 256 to 512 KiB cost least; 64 KiB makes twice the system calls and
// costs 5-18% more, 1 MiB no longer stays in the cache and costs 4-7% more.
constexpr std::size_t STREAM_BUFFER_SIZE = 256 * 1024;

// At most one bulk input and one bulk output are open at a time, so each role has one.
// Page-aligned: whole runs measured a few percent faster than with them at odd offsets.
alignas(4096) char input_buffer[STREAM_BUFFER_SIZE];
alignas(4096) char output_buffer[STREAM_BUFFER_SIZE];

bool guard_set = false;
dev_t guarded_device;
ino_t guarded_inode;

std::FILE* open_for_overwrite(const char* name) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (guard_set && status.st_dev == guarded_device && status.st_ino == guarded_inode) {
        ::close(fd);
        fail(2, "cannot overwrite file %s", name);
    }
    // Devices such as /dev/full cannot be truncated and need not be.
    if (S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) ::close(fd);
    return stream;
}

}  // namespace

void use_bulk_buffer(std::FILE* stream, bool for_writing) {
    std::setvbuf(stream, for_writing ? output_buffer : input_buffer, _IOFBF, STREAM_BUFFER_SIZE);
}

void guard_input(std::FILE* input, const char* name) {
    struct stat status;
    // Without the identity the guard would be silently off.
    if (::fstat(::fileno(input), &status) != 0) fail(3, "cannot open file %s", name);
    guard_set = true;
    guarded_device = status.st_dev;
    guarded_inode = status.st_ino;
}

std::FILE* open_file(const char* name, bool for_writing) {
    std::FILE* stream = nullptr;
    if (!for_writing) {
        stream = std::fopen(name, "rb");
    } else if (run_settings.overwrite) {
        stream = open_for_overwrite(name);
    } else {
        stream = std::fopen(name, "wbx");
        if (stream == nullptr && errno == EEXIST) fail(2, "cannot overwrite file %s", name);
    }
    if (stream == nullptr) fail(3, "cannot open file %s", name);
    return stream;
}

bool close_written(std::FILE* stream) {
    bool written = std::fflush(stream) == 0 && !std::ferror(stream);
    return std::fclose(stream) == 0 && written;
}
