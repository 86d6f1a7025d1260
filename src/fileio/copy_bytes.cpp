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
// - Sums are fed from the bytes the target got: those that passed through the buffer into it,
//   and a range the kernel copied (or shared), which never passed through memory, read back
//   from the target's file through the same buffer. Never from the source again: a source
//   rewritten in place meanwhile (a download still writing into it) would be summed as it is
//   then, and the sums would describe bytes the target does not hold.
// - A hole of the source (SEEK_DATA, SEEK_HOLE) becomes a hole of the target: both are moved past
//   it and the sums get its zeros; a target that a copy leaves ending in a hole gets its size
//   before the copy returns. A target that is no file (a device, a pipe) gets the zeros
//   written. A source without holes is looked at once, with one fstat.

#include "copy_bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/failures.h"
#include "platform/platform.h"

namespace {

// Page-aligned: the kernel copies to and from it faster.
alignas(4096) char copy_buffer[COPY_CHUNK_SIZE];

// The bytes of copy_buffer read from source and not yet copied: from at to end; and what is
// known of where source's holes are.
struct read_ahead {
    std::FILE* source = nullptr;
    std::size_t at = 0;
    std::size_t end = 0;
    bool ended = false;          // the read that filled the buffer met the end of source
    bool dense = false;          // source holds no hole from here on, as far as can be told
    std::int64_t data_left = 0;  // bytes of data source holds where it stands, before a hole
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

// Where source, with nothing held, stands in a hole: moves it and target past the hole, at most
// left bytes of it (negative: no limit) but the last byte of the range or of the source, adds
// its zeros to the sums, and returns their count; 0 where data lies there. hole_end becomes the
// size target must be given, where the hole was left in it unwritten, or -1 where its zeros
// were written.
std::int64_t pass_hole(std::FILE* source, std::FILE* target, std::int64_t left, sums_fed sums,
                       std::int64_t& hole_end) {
    if (held.source != source) held = read_ahead{source};
    if (held.dense || held.ended || held.data_left > 0) return 0;
    file_extent extent = extent_at(source);
    if (extent.lost) read_failed();
    if (extent.hole == 0) {
        held.dense = extent.data < 0;
        held.data_left = extent.data;
        return 0;
    }
    std::int64_t bytes = left >= 0 && extent.hole > left ? left : extent.hole;
    if (!move_to(source, extent.at + bytes)) read_failed();
    std::memset(copy_buffer, 0, sizeof copy_buffer);
    bool lost = false;
    std::int64_t now = 0;
    bool left_hole = leave_hole(target, bytes, lost, now);
    if (lost) write_failed();
    hole_end = left_hole ? now : -1;
    for (std::int64_t done = 0; done < bytes;) {
        std::size_t count = static_cast<std::size_t>(
            bytes - done < COPY_CHUNK_SIZE ? bytes - done : COPY_CHUNK_SIZE);
        if (left_hole) {
            add_to_sums(sums, 0, count);
        } else {
            put(target, 0, count, sums);
        }
        done += static_cast<std::int64_t>(count);
    }
    return bytes;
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
        bool summing = sums.part != nullptr || sums.whole != nullptr;
        kernel_copied kernel = kernel_copy(source, target, limit, summing);
        if (kernel.source_lost) read_failed();
        if (kernel.target_lost) write_failed();
        total = kernel.bytes;
        if (meter != nullptr) count_written(*meter, target, total);
        // What the kernel took kept its holes; what may follow is read as it comes.
        if (total > 0) {
            if (held.source != source) held = read_ahead{source};
            held.dense = true;
        }
        if (total > 0 && summing) {
            if (kernel.written == nullptr) read_failed();
            hash_exactly(kernel.written, total, sums);
            std::fclose(kernel.written);
        }
    }
    // Where the copy left a hole at the target's end, the size the target must be given.
    std::int64_t hole_end = -1;
    std::int64_t left = limit < 0 ? -1 : limit - total;
    while (left != 0) {
        if (!holds_bytes_of(source)) {
            std::int64_t hole = pass_hole(source, target, left, sums, hole_end);
            total += hole;
            if (left > 0) left -= hole;
            if (hole > 0 && meter != nullptr) count_written(*meter, target, hole);
            if (hole > 0) continue;
            if (!fill(source, to_read(left, limit))) break;
        }
        std::size_t count = held.end - held.at;
        if (left > 0 && static_cast<std::int64_t>(count) > left) {
            count = static_cast<std::size_t>(left);
        }
        put(target, held.at, count, sums);
        hole_end = -1;
        if (meter != nullptr) count_written(*meter, target, static_cast<std::int64_t>(count));
        held.at += count;
        total += static_cast<std::int64_t>(count);
        if (left > 0) left -= static_cast<std::int64_t>(count);
    }
    // A file ends where its last write ended, so one that ends in a hole is given its size.
    if (hole_end >= 0 && !end_at(target, hole_end)) write_failed();
    // Copied to the end, nothing waits: the next source may be a new stream at the same address.
    if (limit < 0) held = read_ahead{};
    return total;
}

bool source_exhausted(std::FILE* source) {
    if (holds_bytes_of(source)) return false;
    return !fill(source, COPY_CHUNK_SIZE);
}
