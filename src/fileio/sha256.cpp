// SHA-256 in plain C++: words are assembled from bytes and rotations are written as shifts, so
// the same code gives the same sums on every byte order and word width, and compilers turn both
// into single instructions. Whole blocks are hashed straight from the caller's bytes; only the
// tail of an add that does not fill a block is copied, into the state.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sha256.h"

namespace {

constexpr std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline std::uint32_t rotate_right(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline std::uint32_t load_big_endian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// One round; the caller rotates the roles of the eight working variables instead of moving
// their values, so only d and h change. The majority of a, b and c is b ^ ((a ^ b) & (b ^ c)),
// and this round's a ^ b is the next round's b ^ c: carried, it saves an operation a round, and
// c is needed no other way.
inline void round(std::uint32_t a, std::uint32_t b, std::uint32_t& d, std::uint32_t e,
                  std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                  std::uint32_t constant_and_word, std::uint32_t& b_xor_c) {
    std::uint32_t t1 = h + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) +
                       (g ^ (e & (f ^ g))) + constant_and_word;
    std::uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) +
                       (b ^ (b_xor_c & (a ^ b)));
    b_xor_c = a ^ b;
    d += t1;
    h = t1 + t2;
}

// The message schedule in a window of 16 words: word j + r of the block replaces word j + r - 16
// in slot r. Every caller names r as a constant, so the slots stay in registers.
inline std::uint32_t next_word(std::uint32_t* w, int r) {
    std::uint32_t w15 = w[(r + 1) & 15];
    std::uint32_t w2 = w[(r + 14) & 15];
    w[r] += (rotate_right(w2, 17) ^ rotate_right(w2, 19) ^ (w2 >> 10)) + w[(r + 9) & 15] +
            (rotate_right(w15, 7) ^ rotate_right(w15, 18) ^ (w15 >> 3));
    return w[r];
}

void hash_blocks(std::uint32_t* state, const unsigned char* bytes, std::size_t blocks) {
    for (; blocks > 0; --blocks, bytes += 64) {
        std::uint32_t w[16];
        for (int r = 0; r < 16; ++r)
            w[r] = load_big_endian(bytes + 4 * r);
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        const std::uint32_t* k = ROUND_CONSTANTS;
        std::uint32_t b_xor_c = b ^ c;
        round(a, b, d, e, f, g, h, k[0] + w[0], b_xor_c);
        round(h, a, c, d, e, f, g, k[1] + w[1], b_xor_c);
        round(g, h, b, c, d, e, f, k[2] + w[2], b_xor_c);
        round(f, g, a, b, c, d, e, k[3] + w[3], b_xor_c);
        round(e, f, h, a, b, c, d, k[4] + w[4], b_xor_c);
        round(d, e, g, h, a, b, c, k[5] + w[5], b_xor_c);
        round(c, d, f, g, h, a, b, k[6] + w[6], b_xor_c);
        round(b, c, e, f, g, h, a, k[7] + w[7], b_xor_c);
        round(a, b, d, e, f, g, h, k[8] + w[8], b_xor_c);
        round(h, a, c, d, e, f, g, k[9] + w[9], b_xor_c);
        round(g, h, b, c, d, e, f, k[10] + w[10], b_xor_c);
        round(f, g, a, b, c, d, e, k[11] + w[11], b_xor_c);
        round(e, f, h, a, b, c, d, k[12] + w[12], b_xor_c);
        round(d, e, g, h, a, b, c, k[13] + w[13], b_xor_c);
        round(c, d, f, g, h, a, b, k[14] + w[14], b_xor_c);
        round(b, c, e, f, g, h, a, k[15] + w[15], b_xor_c);
        for (int j = 16; j < 64; j += 16) {
            round(a, b, d, e, f, g, h, k[j] + next_word(w, 0), b_xor_c);
            round(h, a, c, d, e, f, g, k[j + 1] + next_word(w, 1), b_xor_c);
            round(g, h, b, c, d, e, f, k[j + 2] + next_word(w, 2), b_xor_c);
            round(f, g, a, b, c, d, e, k[j + 3] + next_word(w, 3), b_xor_c);
            round(e, f, h, a, b, c, d, k[j + 4] + next_word(w, 4), b_xor_c);
            round(d, e, g, h, a, b, c, k[j + 5] + next_word(w, 5), b_xor_c);
            round(c, d, f, g, h, a, b, k[j + 6] + next_word(w, 6), b_xor_c);
            round(b, c, e, f, g, h, a, k[j + 7] + next_word(w, 7), b_xor_c);
            round(a, b, d, e, f, g, h, k[j + 8] + next_word(w, 8), b_xor_c);
            round(h, a, c, d, e, f, g, k[j + 9] + next_word(w, 9), b_xor_c);
            round(g, h, b, c, d, e, f, k[j + 10] + next_word(w, 10), b_xor_c);
            round(f, g, a, b, c, d, e, k[j + 11] + next_word(w, 11), b_xor_c);
            round(e, f, h, a, b, c, d, k[j + 12] + next_word(w, 12), b_xor_c);
            round(d, e, g, h, a, b, c, k[j + 13] + next_word(w, 13), b_xor_c);
            round(c, d, f, g, h, a, b, k[j + 14] + next_word(w, 14), b_xor_c);
            round(b, c, e, f, g, h, a, k[j + 15] + next_word(w, 15), b_xor_c);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

}  // namespace

void sha256_start(sha256_state& state) {
    static constexpr std::uint32_t INITIAL[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(state.words, INITIAL, sizeof INITIAL);
    state.length = 0;
}

void sha256_add(sha256_state& state, const void* bytes, std::size_t count) {
    if (count == 0) return;  // bytes may then be null, which memcpy must never be given
    const unsigned char* next = static_cast<const unsigned char*>(bytes);
    std::size_t held = static_cast<std::size_t>(state.length % 64);
    state.length += count;
    if (held > 0) {
        std::size_t taken = count < 64 - held ? count : 64 - held;
        std::memcpy(state.block + held, next, taken);
        next += taken;
        count -= taken;
        if (held + taken < 64) return;
        hash_blocks(state.words, state.block, 1);
    }
    hash_blocks(state.words, next, count / 64);
    std::memcpy(state.block, next + count / 64 * 64, count % 64);
}

sha256_digest sha256_finish(sha256_state& state) {
    std::uint64_t bits = state.length * 8;
    unsigned char padding[72] = {0x80};
    // The 0x80, zeros up to 56 bytes into a block, then the length in bits, big-endian.
    std::size_t zeros = (119 - static_cast<std::size_t>(state.length % 64)) % 64;
    for (int i = 0; i < 8; ++i)
        padding[1 + zeros + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    sha256_add(state, padding, 1 + zeros + 8);
    sha256_digest digest;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state.words[i] >> (24 - 8 * j));
    }
    return digest;
}

sha256_text sha256_hex(const sha256_digest& digest) {
    static constexpr char HEX[] = "0123456789abcdef";
    sha256_text text{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = HEX[digest[i] >> 4];
        text[2 * i + 1] = HEX[digest[i] & 15];
    }
    return text;
}
