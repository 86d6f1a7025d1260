// Linux: blocks can only be shared where both ranges start on a block boundary, so only such
// ranges are offered to be cloned; the kernel's copy takes any range, where it is worth it.
// - Where the filesystem can share blocks between files (XFS with reflink, btrfs, and any other
//   that takes the request), it clones the range (FICLONERANGE): no byte is copied, and no
//   space taken until one of the files is changed.
// - Where it cannot, the kernel copies the range itself (copy_file_range) only on tmpfs, the one
//   filesystem where bench/run measured that cheaper than reading and writing through the copy
//   buffer: ranges of whole blocks of any length, and others of at least
//   KERNEL_COPY_ANY_OFFSET bytes, where the copy's own calls cost less than it saves (see
//   bench/README.md). On ext4 and an overlay it costs more, so there the bytes are read and
//   written.
//
// The bulk streams are unbuffered, so a stream's position is its descriptor's. Both requests
// work on explicit offsets, read from the streams, which moves neither descriptor; each stream
// is then moved past what was cloned or copied, so the standard library is never left with a
// position it did not set, and its end-of-file indicator is cleared.
//
// A target is written through a descriptor that cannot read, so what a range holds is read
// back through a second one, opened on the same file through /proc/self/fd before the request
// is made: where that cannot be had, nothing is asked of the kernel.

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform.h"

static_assert(sizeof(off_t) == 8, "files past 2 GiB need a 64-bit off_t");

namespace {

// A copy asks for at most this much at a time, which a 32-bit ssize_t can still return; a
// clone reports no count, and takes a range of any length.
constexpr std::int64_t LARGEST_REQUEST = std::int64_t{1} << 30;

// Errors that say a request can never work between these files here: a filesystem without
// it, an older kernel or qemu that does not know it, two filesystems, a stream that is no file
// it works on. The ranges asked for are whole blocks inside the source as it was looked at, so
// EINVAL says this pair of files cannot, not this range. Any other error (EIO, ENOSPC, EINTR,
// ENOMEM, ...) is this range's: its bytes are read and written, which report a failure of their
// own, and the next range is asked for again.
bool never_works(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS || error == EXDEV ||
           error == EINVAL || error == EBADF || error == EPERM || error == ETXTBSY ||
           error == EISDIR;
}

// Once a request has never worked, the rest of the run does not make it again: a refused clone
// leaves the ranges to the kernel's copy where that is worth it, and otherwise, or once the copy
// is refused, to reading and writing.
bool cannot_clone = false;
bool cannot_copy = false;
bool copy_decided = false;

// Whether the kernel's copy is worth asking for where target lies, once per run: the parts of
// a split lie in one directory, and a join writes one whole.
bool copies_cheaper_into(int target) {
    struct statfs facts;
    return ::fstatfs(target, &facts) == 0 && facts.f_type == TMPFS_MAGIC;
}

// A descriptor that reads the file open as target, or -1 where it cannot be had (no /proc, or
// a file its owner may not read).
int open_to_read_back(int target, const struct stat& written) {
    std::string name = "/proc/self/fd/" + std::to_string(target);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat status;
    if (fd >= 0 && (::fstat(fd, &status) != 0 || status.st_dev != written.st_dev ||
                    status.st_ino != written.st_ino)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The read-back descriptor as a stream at offset, or null, closing it, where it cannot be.
std::FILE* stream_at(int fd, off_t offset) {
    std::FILE* stream = nullptr;
    if (::lseek(fd, offset, SEEK_SET) == offset) stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace

kernel_copied kernel_copy(std::FILE* source, std::FILE* target, std::int64_t limit,
                          bool read_back) {
    kernel_copied copied;
    if (!copy_decided) {
        cannot_copy = !copies_cheaper_into(::fileno(target));
        copy_decided = true;
    }
    // No block is smaller than a sector: parts of other sizes can only be copied, and only when
    // they are large. Most part sizes are ruled out without a system call.
    bool sectors = limit < 0 || limit % 512 == 0;
    bool large = limit < 0 || limit >= KERNEL_COPY_ANY_OFFSET;
    if ((cannot_clone && cannot_copy) || std::feof(source) || (!sectors && (cannot_copy || !large)))
        return copied;
    struct stat status;
    if (::fstat(::fileno(source), &status) != 0 || !S_ISREG(status.st_mode)) return copied;
    std::int64_t block = status.st_blksize;
    if (block <= 0) return copied;
    // Bytes still in a stream's buffer belong before (target) or after (source) the position.
    if (std::fflush(source) != 0 || std::fflush(target) != 0) return copied;
    off_t in_at = ::ftello(source);
    off_t out_at = ::ftello(target);
    if (in_at < 0 || out_at < 0) return copied;
    // Past the end seen here there is nothing to ask for; whether the source still ends there,
    // the read that follows tells.
    std::int64_t left = status.st_size - in_at;
    if (left <= 0) return copied;
    std::int64_t length = limit < 0 || left < limit ? left : limit;
    // Parts of a whole number of blocks start on block boundaries of the whole file; the last
    // part may end anywhere, since it ends where the whole file does.
    bool aligned = (limit < 0 || limit % block == 0) && in_at % block == 0 && out_at % block == 0;
    // A split's part is large by its size, its last one included; a join's by what it holds.
    if (!aligned && (cannot_copy || (limit < 0 ? length : limit) < KERNEL_COPY_ANY_OFFSET))
        return copied;
    int reader = -1;
    if (read_back) {
        struct stat written;
        if (::fstat(::fileno(target), &written) != 0) return copied;
        reader = open_to_read_back(::fileno(target), written);
        if (reader < 0) return copied;
    }

    if (aligned && !cannot_clone) {
        file_clone_range range{};
        range.src_fd = ::fileno(source);
        range.src_offset = static_cast<std::uint64_t>(in_at);
        range.src_length = static_cast<std::uint64_t>(length);
        range.dest_offset = static_cast<std::uint64_t>(out_at);
        if (::ioctl(::fileno(target), FICLONERANGE, &range) == 0) {
            copied.bytes = length;
        } else if (never_works(errno)) {
            cannot_clone = true;
        } else {
            if (reader >= 0) ::close(reader);
            return copied;
        }
    }
    off_t in_next = in_at;
    off_t out_next = out_at;
    // The kernel's copy writes a hole's zeros; a clone keeps the hole.
    bool holes = static_cast<std::int64_t>(status.st_blocks) * 512 < status.st_size;
    while ((cannot_clone || !aligned) && !cannot_copy && !holes && copied.bytes < length) {
        std::size_t wanted =
            static_cast<std::size_t>(std::min(length - copied.bytes, LARGEST_REQUEST));
        ssize_t got =
            ::copy_file_range(::fileno(source), &in_next, ::fileno(target), &out_next, wanted, 0);
        // 0 is the end of the source, or a filesystem that does not say how much it holds, as
        // some report 0 for files they fill on reading; the read that follows tells which.
        if (got <= 0) {
            if (got < 0 && never_works(errno)) cannot_copy = true;
            break;
        }
        copied.bytes += got;
    }
    if (copied.bytes > 0) {
        copied.source_lost = ::fseeko(source, in_at + copied.bytes, SEEK_SET) != 0;
        copied.target_lost = ::fseeko(target, out_at + copied.bytes, SEEK_SET) != 0;
        if (reader >= 0) copied.written = stream_at(reader, out_at);
    } else if (reader >= 0) {
        ::close(reader);
    }
    return copied;
}
