// Linux: copy_file_range moves the bytes inside the kernel, with no copy through memory, and on
// XFS and btrfs shares the source's blocks instead of copying them. Blocks can only be shared
// where both ranges start on a block boundary, so the kernel is asked to copy only those; every
// other range is read and written, as on any system.
//
// The bulk streams are unbuffered, so a stream's position is its descriptor's. The copy reads
// both positions from the streams, works on explicit offsets, and then seeks each stream past
// what it copied: the standard library is never left with a position it did not set.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform.h"

static_assert(sizeof(off_t) == 8, "files past 2 GiB need a 64-bit off_t");

namespace {

// Far beyond any part, and still within what a 32-bit ssize_t can return.
constexpr std::int64_t LARGEST_REQUEST = std::int64_t{1} << 30;

// Once the kernel has said that it cannot copy between these files at all (an older kernel,
// qemu, a filesystem without it), the rest of the run does not ask again.
bool unavailable = false;

bool never_works(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF || error == EPERM;
}

}  // namespace

kernel_copied kernel_copy(std::FILE* source, std::FILE* target, std::int64_t limit) {
    kernel_copied copied;
    // No block is smaller than a sector: most part sizes are ruled out without a system call.
    if (unavailable || std::feof(source) || (limit > 0 && limit % 512 != 0)) return copied;
    int in = ::fileno(source);
    int out = ::fileno(target);
    struct stat in_status;
    struct stat out_status;
    if (::fstat(in, &in_status) != 0 || ::fstat(out, &out_status) != 0) return copied;
    if (!S_ISREG(in_status.st_mode) || !S_ISREG(out_status.st_mode) ||
        in_status.st_dev != out_status.st_dev) {
        return copied;
    }
    // Parts of a whole number of blocks start on block boundaries of the whole file; the last
    // part may end anywhere, since it ends where the whole file does.
    std::int64_t block = out_status.st_blksize;
    if (block <= 0 || (limit > 0 && limit % block != 0)) return copied;
    // Bytes still in a stream's buffer belong before (target) or after (source) the position.
    if (std::fflush(source) != 0 || std::fflush(target) != 0) return copied;
    off_t in_at = ::ftello(source);
    off_t out_at = ::ftello(target);
    if (in_at < 0 || out_at < 0 || in_at % block != 0 || out_at % block != 0) return copied;

    while (limit < 0 || copied.bytes < limit) {
        std::int64_t left = limit < 0 ? LARGEST_REQUEST : limit - copied.bytes;
        std::size_t wanted = static_cast<std::size_t>(std::min(left, LARGEST_REQUEST));
        ssize_t got = ::copy_file_range(in, &in_at, out, &out_at, wanted, 0);
        // Where the source ended when it was looked at, the read that follows tells whether it
        // still does, without asking the kernel once more.
        if (got > 0) {
            copied.bytes += got;
            if (in_at >= in_status.st_size) break;
            continue;
        }
        // 0 is the end of the source, or a filesystem that does not say how much it holds, as
        // some report 0 for files they fill on reading; the read that follows tells which.
        // Any other failure is left for the read or the write to meet and report as its own.
        if (got < 0 && never_works(errno)) unavailable = true;
        break;
    }
    if (copied.bytes > 0) {
        copied.source_lost = ::fseeko(source, in_at, SEEK_SET) != 0;
        copied.target_lost = ::fseeko(target, out_at, SEEK_SET) != 0;
    }
    return copied;
}
