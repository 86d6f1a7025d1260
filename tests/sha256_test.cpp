// SHA-256 against the published test vectors, fed in pieces that end on and around every block
// edge, and against sha256sum on files whose sizes lie around the edges where padding changes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fileio/sha256.h"

namespace {

// The digits sha256_hex writes, as a string to compare.
std::string hex(const sha256_digest& digest) {
    return sha256_hex(digest).data();
}

std::string sum_in_pieces(const std::string& bytes, std::size_t piece) {
    sha256_state state;
    sha256_start(state);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        sha256_add(state, bytes.data() + at, std::min(piece, bytes.size() - at));
    return hex(sha256_finish(state));
}

struct vector_case {
    const char* name;
    std::string message;
    const char* sum;
};

void PrintTo(const vector_case& c, std::ostream* os) {
    *os << c.name;
}

class KnownSums : public testing::TestWithParam<vector_case> {};

// The message whole, then in pieces of 1 byte, of sizes that end just before, on and just after
// a block edge or the 56 bytes where the length no longer fits, and of sizes prime to 64.
TEST_P(KnownSums, HoldForEveryWayOfFeedingTheMessage) {
    const vector_case& c = GetParam();
    sha256_state state;
    sha256_start(state);
    sha256_add(state, c.message.data(), c.message.size());
    EXPECT_EQ(hex(sha256_finish(state)), c.sum) << "in one piece";
    for (std::size_t piece : {1, 3, 55, 56, 57, 63, 64, 65, 127, 128, 129, 1000, 65536}) {
        EXPECT_EQ(sum_in_pieces(c.message, piece), c.sum) << "in pieces of " << piece;
    }
}

// From FIPS 180-4's examples (and 180-2's, for the million "a").
INSTANTIATE_TEST_SUITE_P(
    Fips180, KnownSums,
    testing::Values(
        vector_case{"empty", "",
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        vector_case{"abc", "abc",
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        vector_case{"448_bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        vector_case{"896_bits",
                    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklm"
                    "nopqklmnopqrlmnopqrsmnopqrstnopqrstu",
                    "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        vector_case{"million_a", std::string(1000000, 'a'),
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const testing::TestParamInfo<vector_case>& info) { return std::string(info.param.name); });

// Two pieces split at every place: whatever the state holds between them, the sum is the same.
TEST(Sha256, TwoPiecesSplitAnywhereGiveTheSameSum) {
    std::string message(200, '\0');
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 7 + 1);
    std::string whole = sum_in_pieces(message, message.size());
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
        sha256_state state;
        sha256_start(state);
        sha256_add(state, message.data(), cut);
        sha256_add(state, nullptr, 0);  // as an empty read may bring
        sha256_add(state, message.data() + cut, message.size() - cut);
        ASSERT_EQ(hex(sha256_finish(state)), whole) << "cut at " << cut;
    }
}

// A state started again after finish sums a new message, as one run sums file after file.
TEST(Sha256, AStateStartedAgainForgetsTheLastMessage) {
    sha256_state state;
    sha256_start(state);
    sha256_add(state, "something else, longer than a block of sixty-four bytes......", 61);
    sha256_finish(state);
    sha256_start(state);
    sha256_add(state, "abc", 3);
    EXPECT_EQ(hex(sha256_finish(state)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// sha256sum's first 64 characters for the file at path, or "" when it cannot be run.
std::string sha256sum_of(const std::string& path) {
    std::string command = "sha256sum '" + path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[65] = {};
    std::size_t got = std::fread(line, 1, 64, pipe);
    int status = pclose(pipe);
    return got == 64 && status == 0 ? std::string(line, 64) : "";
}

// Random bytes around each edge where the padding takes another block, and a few megabytes,
// each fed whole and in pieces of random sizes as reads would bring them.
TEST(Sha256, AgreesWithSha256sumAroundEveryEdge) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("parvek-sha256-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 random(21);
    for (std::size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 3 * 1048576 + 17}) {
        std::string bytes(size, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        std::string path = (dir / ("bytes" + std::to_string(size))).string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        ASSERT_EQ(std::fwrite(bytes.data(), 1, size, file), size);
        ASSERT_EQ(std::fclose(file), 0);
        std::string expected = sha256sum_of(path);
        ASSERT_EQ(expected.size(), 64u) << "sha256sum did not run on " << path;

        EXPECT_EQ(sum_in_pieces(bytes, size + 1), expected) << size << " bytes whole";
        sha256_state state;
        sha256_start(state);
        for (std::size_t at = 0; at < size;) {
            std::size_t piece = std::min<std::size_t>(random() % 300000, size - at);
            sha256_add(state, bytes.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(hex(sha256_finish(state)), expected) << size << " bytes in pieces";
    }
    fs::remove_all(dir);
}

}  // namespace
