#include <cstdint>
#include <cstdio>

#include "cli/cli.h"
#include "fileio.h"

namespace {

// Page-aligned, like the stream buffers it is copied from and to: aligned copies run faster.
alignas(4096) char copy_buffer[COPY_CHUNK_SIZE];

}  // namespace

std::int32_t copy_bytes(std::FILE* source, std::FILE* target, std::int32_t limit) {
    std::int32_t total = 0;
    bool at_end = false;
    while (!at_end && limit != 0) {
        // Never ask past the limit: the source must stay at the start of the next part.
        std::size_t wanted = limit > 0 && limit < COPY_CHUNK_SIZE ? limit : COPY_CHUNK_SIZE;
        std::size_t got = std::fread(copy_buffer, 1, wanted, source);
        if (got < wanted) {
            if (!std::feof(source) || std::ferror(source)) {
                fail(4, "cannot read from input file");
            }
            at_end = true;
        }
        // A buffered write may fail after fwrite has counted the bytes as taken; the error
        // indicator still tells.
        if (std::fwrite(copy_buffer, 1, got, target) != got || std::ferror(target)) {
            fail(5, "cannot write to output file");
        }
        // Only a negative limit can pass 2 GiB (a part made elsewhere); the count then saturates.
        total = got > static_cast<std::size_t>(INT32_MAX - total)
                    ? INT32_MAX
                    : total + static_cast<std::int32_t>(got);
        if (limit > 0) limit -= static_cast<std::int32_t>(got);
    }
    return total;
}

bool source_exhausted(std::FILE* source) {
    if (std::getc(source) != EOF) return false;
    if (std::ferror(source)) fail(4, "cannot read from input file");
    return true;
}
