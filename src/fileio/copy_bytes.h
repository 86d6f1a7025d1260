// Copying bytes between open files: by the kernel where it can, and otherwise through one
// process-wide buffer, adding what passes to the sums the caller hands over. A failed read ends
// the process with status 4, a failed write with status 5.
#pragma once

#include <cstdint>
#include <cstdio>

#include "progress.h"
#include "sha256.h"

constexpr std::int32_t COPY_CHUNK_SIZE = 1024 * 1024;

// The sums a copy adds every byte it copies to: a part's and the whole's; null for none.
struct sums_fed {
    sha256_state* part = nullptr;
    sha256_state* whole = nullptr;
};

// Makes a freshly opened stream that carries the bulk of the bytes unbuffered: copy_bytes then
// moves them straight between the system and its one buffer, or lets the kernel copy them. It
// holds no bytes read ahead, even where a closed stream at the same address did.
void make_unbuffered(std::FILE* stream);

// Copies up to limit bytes (a negative limit: to the end of source) and returns the count. With
// a limit it reads a buffer at a time, and the bytes past the limit wait for the next copy from
// the same source: the source is then read only through copy_bytes and source_exhausted. What it
// writes is counted on the run's meter, where it has one.
std::int64_t copy_bytes(std::FILE* source, std::FILE* target, std::int64_t limit,
                        sums_fed sums = {}, progress_meter* meter = nullptr);

// True when source has no byte left for copy_bytes; reads ahead to find out, because the end
// of a stream is only known after a read.
bool source_exhausted(std::FILE* source);

// Reads source from where it stands to its end into sums, copying nothing.
void hash_rest(std::FILE* source, sums_fed sums);
