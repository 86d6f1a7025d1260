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
// - A hole of the source (SEEK_DATA, SEEK_HOLE) becomes a hole of the target: both are moved past
//   it and the sums get its zeros; a target that ends in a hole gets its size once its copies
//   are done (end_holes). A target that is no file (a device, a pipe) gets the zeros written.
//   A source without holes is looked at once, with one fstat.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "fileio.h"
#include "platform/platform.h"

namespace {

// Page-aligned: the kernel copies to and from it faster.
alignas(4096) char copy_buffer[COPY_CHUNK_SIZE];

sha256_state* sums[2] = {nullptr, nullptr};

// The bytes of copy_buffer read from source and not yet copied: from at to end.
struct read_ahead {
    std::FILE* source = nullptr;
    std::size_t at = 0;
    std::size_t end = 0;
    bool ended = false;          // the read that filled the buffer met the end of source
    bool dense = false;          // source holds no hole from here on, as far as can be told
    std::int64_t data_left = 0;  // bytes of data source holds where it stands, before a hole
};
read_ahead held;

// A target that a hole left short of its end: its size is still to be set (end_holes), unless
// more is written after the hole.
std::FILE* short_target = nullptr;
std::int64_t short_end = 0;

void add_to_sums(std::size_t at, std::size_t count) {
    for (sha256_state* sum : sums) {
        if (sum != nullptr) sha256_add(*sum, copy_buffer + at, count);
    }
}

// Writes count bytes of the buffer from at to target, adding them to the sums.
void put(std::FILE* target, std::size_t at, std::size_t count) {
    if (target == short_target) short_target = nullptr;
    add_to_sums(at, count);
    // A buffered write may fail after fwrite has counted the bytes as taken; the error
    // indicator still tells.
    if (std::fwrite(copy_buffer + at, 1, count, target) != count || std::ferror(target)) {
        fail(5, "cannot write to output file");
    }
}

// Fills the buffer from source with up to wanted bytes; false at the end of source.
bool fill(std::FILE* source, std::size_t wanted) {
    if (held.source != source) held = read_ahead{source};
    held.at = 0;
    held.end = 0;
    if (held.ended) return false;
    // Up to the next hole, which the copy passes over.
    if (held.data_left > 0 && static_cast<std::int64_t>(wanted) > held.data_left) {
        wanted = static_cast<std::size_t>(held.data_left);
    }
    held.end = std::fread(copy_buffer, 1, wanted, source);
    if (held.data_left > 0) held.data_left -= static_cast<std::int64_t>(held.end);
    if (held.end < wanted) {
        if (!std::feof(source) || std::ferror(source)) fail(4, "cannot read from input file");
        held.ended = true;
    }
    return held.end > 0;
}

// A buffer's worth, cut where a piece ends: the rest of this piece and as many whole pieces
// as fit, so that each is written with one call.
std::size_t to_read(std::int64_t left, std::int32_t limit) {
    if (left < 0 || left >= COPY_CHUNK_SIZE) return COPY_CHUNK_SIZE;
    return static_cast<std::size_t>(left + (COPY_CHUNK_SIZE - left) / limit * limit);
}

bool holds_bytes_of(std::FILE* source) {
    return held.source == source && held.at < held.end;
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
        add_to_sums(0, wanted);
        bytes -= static_cast<std::int64_t>(wanted);
    }
}

// Where source, with nothing held, stands in a hole: moves it and target past the hole, at most
// left bytes of it (negative: no limit) but the last byte of the range or of the source, adds
// its zeros to the sums, and returns their count; 0 where data lies there.
std::int64_t pass_hole(std::FILE* source, std::FILE* target, std::int64_t left) {
    if (held.source != source) held = read_ahead{source};
    if (held.dense || held.ended || held.data_left > 0) return 0;
    file_extent extent = extent_at(source);
    if (extent.lost) fail(4, "cannot read from input file");
    if (extent.hole == 0) {
        held.dense = extent.data < 0;
        held.data_left = extent.data;
        return 0;
    }
    std::int64_t bytes = left >= 0 && extent.hole > left ? left : extent.hole;
    if (!move_to(source, extent.at + bytes)) fail(4, "cannot read from input file");
    std::memset(copy_buffer, 0, sizeof copy_buffer);
    bool lost = false;
    std::int64_t now = 0;
    bool left_hole = leave_hole(target, bytes, lost, now);
    if (lost) fail(5, "cannot write to output file");
    if (left_hole) {
        short_target = target;
        short_end = now;
    }
    for (std::int64_t done = 0; done < bytes;) {
        std::size_t count = static_cast<std::size_t>(
            bytes - done < COPY_CHUNK_SIZE ? bytes - done : COPY_CHUNK_SIZE);
        if (left_hole) {
            add_to_sums(0, count);
        } else {
            put(target, 0, count);
        }
        done += static_cast<std::int64_t>(count);
    }
    return bytes;
}

}  // namespace

void end_holes(std::FILE* target) {
    if (target != short_target) return;
    short_target = nullptr;
    if (!end_at(target, short_end)) fail(5, "cannot write to output file");
}

void forget_read_ahead(std::FILE* stream) {
    if (held.source == stream) held = read_ahead{};
}

void hash_copies_into(sha256_state* first, sha256_state* second) {
    sums[0] = first;
    sums[1] = second;
}

void hash_rest(std::FILE* source) {
    while (fill(source, COPY_CHUNK_SIZE))
        add_to_sums(0, held.end);
    held = read_ahead{};
}

std::int32_t copy_bytes(std::FILE* source, std::FILE* target, std::int32_t limit) {
    std::int64_t total = 0;
    // The kernel only ever copies from where the source's descriptor stands.
    if (limit != 0 && !holds_bytes_of(source) && !(held.source == source && held.ended)) {
        kernel_copied kernel = kernel_copy(source, target, limit);
        if (kernel.source_lost) fail(4, "cannot read from input file");
        if (kernel.target_lost) fail(5, "cannot write to output file");
        total = kernel.bytes;
        // What the kernel took kept its holes; what may follow is read as it comes.
        if (total > 0) {
            if (held.source != source) held = read_ahead{source};
            held.dense = true;
        }
        if (total > 0 && target == short_target) short_target = nullptr;
        if (total > 0 && hashing()) {
            if (!move_back(source, total)) fail(4, "cannot read from input file");
            hash_exactly(source, total);
        }
    }
    std::int64_t left = limit < 0 ? -1 : limit - total;
    while (left != 0) {
        if (!holds_bytes_of(source)) {
            std::int64_t hole = pass_hole(source, target, left);
            total += hole;
            if (left > 0) left -= hole;
            if (hole > 0) continue;
            if (!fill(source, to_read(left, limit))) break;
        }
        std::size_t count = held.end - held.at;
        if (left > 0 && static_cast<std::int64_t>(count) > left) {
            count = static_cast<std::size_t>(left);
        }
        put(target, held.at, count);
        held.at += count;
        total += static_cast<std::int64_t>(count);
        if (left > 0) left -= static_cast<std::int64_t>(count);
    }
    // Copied to the end, nothing waits: the next source may be a new stream at the same address.
    if (limit < 0) held = read_ahead{};
    // Only a negative limit can pass 2 GiB (a part made elsewhere); the count then saturates.
    return total > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(total);
}

bool source_exhausted(std::FILE* source) {
    if (holds_bytes_of(source)) return false;
    return !fill(source, COPY_CHUNK_SIZE);
}
