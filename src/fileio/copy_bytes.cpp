// Decided here, where the rules leave room:
// - The kernel copies what it can first (see platform.h); the rest goes through one static
//   buffer of COPY_CHUNK_SIZE bytes, read and written straight from and to the system, since
//   the bulk streams are unbuffered.
// - A copy with a limit (a split's part) fills the buffer with as many whole parts as fit, and
//   the bytes past the limit wait there for the next parts of the same source: one read serves
//   ten default-size parts, and each part is one write.
//   Nothing waits after a copy to the end (a join's part), so one from another source starts
//   clean; a stream newly made unbuffered holds nothing, whatever stream held bytes before it.
// - The end of the source is only ever taken from a read that comes back short, and is kept:
//   no read is made after it, as a terminal would wait for another end-of-file.
// - Sums are fed from the bytes as they were read, never from what was written. A range the
//   kernel copied (or shared) never passed through memory: it is read back from the source once,
//   through the same buffer, which ends where the kernel left the source.

#include <cstdint>
#include <cstdio>

#include "cli/failures.h"
#include "copy_bytes.h"
#include "platform/platform.h"

namespace {

// Page-aligned: the kernel copies to and from it faster.
alignas(4096) char copy_buffer[COPY_CHUNK_SIZE];

// The bytes of copy_buffer read from source and not yet copied: from at to end.
struct read_ahead {
    std::FILE* source = nullptr;
    std::size_t at = 0;
    std::size_t end = 0;
    bool ended = false;  // the read that filled the buffer met the end of source
};
read_ahead held;

void add_to_sums(sums_fed sums, std::size_t at, std::size_t count) {
    if (sums.part != nullptr) sha256_add(*sums.part, copy_buffer + at, count);
    if (sums.whole != nullptr) sha256_add(*sums.whole, copy_buffer + at, count);
}

// Writes count bytes of the buffer from at to target, adding them to the sums.
void put(std::FILE* target, std::size_t at, std::size_t count, sums_fed sums) {
    add_to_sums(sums, at, count);
    // A buffered write may fail after fwrite has counted the bytes as taken; the error
    // indicator still tells.
    if (std::fwrite(copy_buffer + at, 1, count, target) != count || std::ferror(target)) {
        write_failed();
    }
}

// Fills the buffer from source with up to wanted bytes; false at the end of source.
bool fill(std::FILE* source, std::size_t wanted) {
    held = read_ahead{source, 0, 0, held.source == source && held.ended};
    if (held.ended) return false;
    held.end = std::fread(copy_buffer, 1, wanted, source);
    if (held.end < wanted) {
        if (!std::feof(source) || std::ferror(source)) read_failed();
        held.ended = true;
    }
    return held.end > 0;
}

// A buffer's worth, cut where a piece ends: the rest of this piece and as many whole pieces
// as fit, so that each is written with one call.
std::size_t to_read(std::int64_t left, std::int64_t limit) {
    if (left < 0 || left >= COPY_CHUNK_SIZE) return COPY_CHUNK_SIZE;
    return static_cast<std::size_t>(left + (COPY_CHUNK_SIZE - left) / limit * limit);
}

bool holds_bytes_of(std::FILE* source) {
    return held.source == source && held.at < held.end;
}

// Reads exactly bytes from source into the sums; a source that ends before is a failed read.
void hash_exactly(std::FILE* source, std::int64_t bytes, sums_fed sums) {
    while (bytes > 0) {
        std::size_t wanted =
            bytes < COPY_CHUNK_SIZE ? static_cast<std::size_t>(bytes) : COPY_CHUNK_SIZE;
        if (std::fread(copy_buffer, 1, wanted, source) != wanted) read_failed();
        add_to_sums(sums, 0, wanted);
        bytes -= static_cast<std::int64_t>(wanted);
    }
}

}  // namespace

void make_unbuffered(std::FILE* stream) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
    if (held.source == stream) held = read_ahead{};
}

void hash_rest(std::FILE* source, sums_fed sums) {
    while (fill(source, COPY_CHUNK_SIZE))
        add_to_sums(sums, 0, held.end);
    held = read_ahead{};
}

std::int64_t copy_bytes(std::FILE* source, std::FILE* target, std::int64_t limit, sums_fed sums,
                        progress_meter* meter) {
    std::int64_t total = 0;
    // The kernel only ever copies from where the source's descriptor stands.
    if (limit != 0 && !holds_bytes_of(source) && !(held.source == source && held.ended)) {
        kernel_copied kernel = kernel_copy(source, target, limit);
        if (kernel.source_lost) read_failed();
        if (kernel.target_lost) write_failed();
        total = kernel.bytes;
        if (meter != nullptr) count_written(*meter, target, total);
        if (total > 0 && (sums.part != nullptr || sums.whole != nullptr)) {
            if (!move_back(source, total)) read_failed();
            hash_exactly(source, total, sums);
        }
    }
    std::int64_t left = limit < 0 ? -1 : limit - total;
    while (left != 0) {
        if (!holds_bytes_of(source) && !fill(source, to_read(left, limit))) break;
        std::size_t count = held.end - held.at;
        if (left > 0 && static_cast<std::int64_t>(count) > left) {
            count = static_cast<std::size_t>(left);
        }
        put(target, held.at, count, sums);
        if (meter != nullptr) count_written(*meter, target, static_cast<std::int64_t>(count));
        held.at += count;
        total += static_cast<std::int64_t>(count);
        if (left > 0) left -= static_cast<std::int64_t>(count);
    }
    // Copied to the end, nothing waits: the next source may be a new stream at the same address.
    if (limit < 0) held = read_ahead{};
    return total;
}

bool source_exhausted(std::FILE* source) {
    if (holds_bytes_of(source)) return false;
    return !fill(source, COPY_CHUNK_SIZE);
}
