// Decided here, where the rules leave room:
// - The kernel copies what it can first (see platform.h); the rest goes through one static
//   buffer of COPY_CHUNK_SIZE bytes, read and written straight from and to the system, since
//   the bulk streams are unbuffered. Either way a read never asks past the limit, so the source
//   stays at the start of the next part.
// - The end of the source is only ever taken from a read that comes back short.
// - Sums are fed from the bytes as they were read, never from what was written. A range the
//   kernel copied (or shared) never passed through memory: it is read back from the source once,
//   through the same buffer, which ends where the kernel left the source.

#include <cstdint>
#include <cstdio>

#include "cli/cli.h"
#include "fileio.h"
#include "platform/platform.h"

namespace {

// Page-aligned: the kernel copies to and from it faster.
alignas(4096) char copy_buffer[COPY_CHUNK_SIZE];

sha256_state* sums[2] = {nullptr, nullptr};

void add_to_sums(std::size_t count) {
    for (sha256_state* sum : sums) {
        if (sum != nullptr) sha256_add(*sum, copy_buffer, count);
    }
}

bool hashing() {
    return sums[0] != nullptr || sums[1] != nullptr;
}

// Reads exactly bytes from source into the sums; a source that ends before is a failed read.
void hash_exactly(std::FILE* source, std::int64_t bytes) {
    while (bytes > 0) {
        std::size_t wanted =
            bytes < COPY_CHUNK_SIZE ? static_cast<std::size_t>(bytes) : COPY_CHUNK_SIZE;
        if (std::fread(copy_buffer, 1, wanted, source) != wanted) {
            fail(4, "cannot read from input file");
        }
        add_to_sums(wanted);
        bytes -= static_cast<std::int64_t>(wanted);
    }
}

}  // namespace

void hash_copies_into(sha256_state* first, sha256_state* second) {
    sums[0] = first;
    sums[1] = second;
}

void hash_rest(std::FILE* source) {
    for (;;) {
        std::size_t got = std::fread(copy_buffer, 1, COPY_CHUNK_SIZE, source);
        add_to_sums(got);
        if (got < COPY_CHUNK_SIZE) {
            if (!std::feof(source) || std::ferror(source)) fail(4, "cannot read from input file");
            return;
        }
    }
}

std::int32_t copy_bytes(std::FILE* source, std::FILE* target, std::int32_t limit) {
    std::int64_t total = 0;
    if (limit != 0) {
        kernel_copied kernel = kernel_copy(source, target, limit);
        if (kernel.source_lost) fail(4, "cannot read from input file");
        if (kernel.target_lost) fail(5, "cannot write to output file");
        total = kernel.bytes;
        if (total > 0 && hashing()) {
            if (!move_back(source, total)) fail(4, "cannot read from input file");
            hash_exactly(source, total);
        }
    }
    std::int64_t left = limit < 0 ? -1 : limit - total;
    bool at_end = false;
    while (!at_end && left != 0) {
        std::size_t wanted =
            left > 0 && left < COPY_CHUNK_SIZE ? static_cast<std::size_t>(left) : COPY_CHUNK_SIZE;
        std::size_t got = std::fread(copy_buffer, 1, wanted, source);
        if (got < wanted) {
            if (!std::feof(source) || std::ferror(source)) {
                fail(4, "cannot read from input file");
            }
            at_end = true;
        }
        add_to_sums(got);
        // A buffered write may fail after fwrite has counted the bytes as taken; the error
        // indicator still tells.
        if (std::fwrite(copy_buffer, 1, got, target) != got || std::ferror(target)) {
            fail(5, "cannot write to output file");
        }
        total += static_cast<std::int64_t>(got);
        if (left > 0) left -= static_cast<std::int64_t>(got);
    }
    // Only a negative limit can pass 2 GiB (a part made elsewhere); the count then saturates.
    return total > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(total);
}

bool source_exhausted(std::FILE* source) {
    if (std::getc(source) != EOF) return false;
    if (std::ferror(source)) fail(4, "cannot read from input file");
    return true;
}
