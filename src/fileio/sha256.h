// SHA-256 of bytes fed in pieces of any size: sha256_start, sha256_add as often as needed, then
// sha256_finish once, after which the state must be started again before it is used. The state
// is all the memory a sum needs, however many bytes it covers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct sha256_state {
    std::uint32_t words[8];
    std::uint64_t length;     // bytes added so far
    unsigned char block[64];  // the first length % 64 bytes of the block being filled
};

using sha256_digest = std::array<unsigned char, 32>;

void sha256_start(sha256_state& state);
void sha256_add(sha256_state& state, const void* bytes, std::size_t count);
sha256_digest sha256_finish(sha256_state& state);

// The 64 lowercase hexadecimal digits that sha256sum prints for a digest, and a NUL.
using sha256_text = std::array<char, 65>;
sha256_text sha256_hex(const sha256_digest& digest);
