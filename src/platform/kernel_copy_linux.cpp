// Linux: where the filesystem can share blocks between files (XFS with reflink, btrfs, and any
// other that takes the request), a range of whole blocks is cloned (FICLONERANGE): no byte is
// copied, and no space taken until one of the files changes. Blocks can only be shared where
// both ranges start on a block boundary, so only such ranges are asked for. Where nothing can be
// shared (ext4, tmpfs, an overlay on them) the bytes are read and written: copy_file_range there
// is a copy through the page cache that measured dearer than the read and write it replaces.
//
// The bulk streams are unbuffered, so a stream's position is its descriptor's. The request
// works on explicit offsets, read from the streams, which moves neither descriptor; each stream
// is then moved past what was cloned, so the standard library is never left with a
// position it did not set, and its end-of-file indicator is cleared.

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform.h"

static_assert(sizeof(off_t) == 8, "files past 2 GiB need a 64-bit off_t");

namespace {

// Errors that say a clone can never work between these files here: a filesystem without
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

// Once a clone has never worked, the rest of the run does not ask again.
bool cannot_clone = false;

}  // namespace

kernel_copied kernel_copy(std::FILE* source, std::FILE* target, std::int64_t limit) {
    kernel_copied copied;
    // No block is smaller than a sector: most part sizes are ruled out without a system call.
    if (cannot_clone || std::feof(source) || (limit > 0 && limit % 512 != 0)) return copied;
    struct stat status;
    if (::fstat(::fileno(source), &status) != 0 || !S_ISREG(status.st_mode)) return copied;
    // Parts of a whole number of blocks start on block boundaries of the whole file; the last
    // part may end anywhere, since it ends where the whole file does.
    std::int64_t block = status.st_blksize;
    if (block <= 0 || (limit > 0 && limit % block != 0)) return copied;
    // Bytes still in a stream's buffer belong before (target) or after (source) the position.
    if (std::fflush(source) != 0 || std::fflush(target) != 0) return copied;
    off_t in_at = ::ftello(source);
    off_t out_at = ::ftello(target);
    if (in_at < 0 || out_at < 0 || in_at % block != 0 || out_at % block != 0) return copied;
    // Past the end seen here there is nothing to ask for; whether the source still ends there,
    // the read that follows tells.
    std::int64_t left = status.st_size - in_at;
    if (left <= 0) return copied;
    std::int64_t length = limit < 0 || left < limit ? left : limit;

    file_clone_range range{};
    range.src_fd = ::fileno(source);
    range.src_offset = static_cast<std::uint64_t>(in_at);
    range.src_length = static_cast<std::uint64_t>(length);
    range.dest_offset = static_cast<std::uint64_t>(out_at);
    if (::ioctl(::fileno(target), FICLONERANGE, &range) != 0) {
        if (never_works(errno)) cannot_clone = true;
        return copied;
    }
    copied.bytes = length;
    copied.source_lost = ::fseeko(source, in_at + length, SEEK_SET) != 0;
    copied.target_lost = ::fseeko(target, out_at + length, SEEK_SET) != 0;
    return copied;
}
