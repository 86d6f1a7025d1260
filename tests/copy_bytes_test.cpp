// Copies between files in TMPDIR, so that the filesystem runs (ctest -L filesystem) meet the
// clones of whole blocks on XFS and btrfs, and the reads and writes elsewhere.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "fileio/copy_bytes.h"

namespace {

// A new file in TMPDIR, for reading and writing, removed once it is closed. Where none can be
// made, the test fails with the reason.
std::FILE* scratch_file() {
    std::string name = (std::filesystem::temp_directory_path() / "copy_bytes.XXXXXX").string();
    int fd = ::mkstemp(&name[0]);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (file == nullptr) throw std::runtime_error("cannot make a file like " + name);
    ::unlink(name.c_str());
    return file;
}

// A source as the tool opens one: unbuffered, and holding nothing read ahead by the copies of
// a closed stream that had the same address.
std::FILE* source_holding(const std::string& bytes) {
    std::FILE* file = scratch_file();
    make_unbuffered(file);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return file;
}

std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string bytes;
    for (int c = std::getc(file); c != EOF; c = std::getc(file))
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

std::string bytes_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 31 + i / 251);
    return bytes;
}

TEST(CopyBytes, LimitCutsTheSourceIntoExactPieces) {
    std::string whole = bytes_of(250000);
    std::FILE* source = source_holding(whole);
    std::string pieces;
    for (std::int64_t expected : {100000, 100000, 50000}) {
        std::FILE* target = scratch_file();
        EXPECT_EQ(copy_bytes(source, target, 100000), expected);
        std::string piece = contents(target);
        EXPECT_EQ(piece.size(), static_cast<std::size_t>(expected));
        pieces += piece;
        std::fclose(target);
    }
    EXPECT_EQ(pieces, whole);
    std::fclose(source);
}

// Pieces that end inside the buffer, past it, and just at its end, and a copy to the end after
// them: each starts at the byte after the last.
TEST(CopyBytes, EachPieceStartsWhereTheLastEnded) {
    std::string whole = bytes_of(4 * COPY_CHUNK_SIZE + 7);
    std::FILE* source = source_holding(whole);
    std::size_t at = 0;
    for (std::int64_t limit : {5, COPY_CHUNK_SIZE + 5, COPY_CHUNK_SIZE - 10, COPY_CHUNK_SIZE, -1}) {
        std::FILE* target = scratch_file();
        std::int64_t copied = copy_bytes(source, target, limit);
        std::size_t expected = limit < 0 ? whole.size() - at : static_cast<std::size_t>(limit);
        EXPECT_EQ(copied, static_cast<std::int64_t>(expected));
        EXPECT_EQ(contents(target), whole.substr(at, expected)) << "limit " << limit;
        at += expected;
        std::fclose(target);
    }
    EXPECT_TRUE(source_exhausted(source));
    std::fclose(source);
}

TEST(CopyBytes, ALimitUsedUpAtTheEndSeesTheEndOnlyOnTheNextCall) {
    std::FILE* source = source_holding(bytes_of(100000));
    std::FILE* target = scratch_file();
    EXPECT_EQ(copy_bytes(source, target, 100000), 100000);
    EXPECT_EQ(copy_bytes(source, target, 100000), 0);
    EXPECT_EQ(contents(target), bytes_of(100000));
    std::fclose(target);
    std::fclose(source);
}

// Limits past 32 bits, cut to 32, would be 1, 0 (nothing at all) and 4096 (whole blocks).
TEST(CopyBytes, LimitsPastThirtyTwoBitsAreLimitsAsLargeAsThat) {
    for (std::int64_t limit : {std::int64_t{4294967297}, std::int64_t{4294967296},
                               std::int64_t{4294971392}, INT64_MAX}) {
        std::FILE* source = source_holding(bytes_of(2 * 4096 + 5));
        std::FILE* target = scratch_file();
        EXPECT_EQ(copy_bytes(source, target, limit), 2 * 4096 + 5) << limit;
        EXPECT_EQ(contents(target), bytes_of(2 * 4096 + 5)) << limit;
        std::fclose(target);
        std::fclose(source);
    }
}

TEST(CopyBytes, NegativeLimitCopiesToTheEnd) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{40000}}) {
        std::FILE* source = source_holding(bytes_of(size));
        std::FILE* target = scratch_file();
        EXPECT_EQ(copy_bytes(source, target, -1), static_cast<std::int64_t>(size));
        EXPECT_EQ(contents(target), bytes_of(size));
        std::fclose(target);
        std::fclose(source);
    }
}

// Where the filesystem clones whole blocks, the clone starts where each stream stands, not
// where its descriptor is, and leaves both streams just past the bytes it cloned: bytes still
// in the target's buffer come first, and the next copy goes on from the right byte. The
// positions are on 4 KiB boundaries, where blocks may be shared.
TEST(CopyBytes, CopiesFromAndToWhereBufferedStreamsStand) {
    constexpr std::size_t BLOCK = 4096;
    std::string whole = bytes_of(16 * BLOCK);
    std::FILE* source = source_holding(whole);
    std::FILE* target = scratch_file();
    std::setvbuf(source, nullptr, _IOFBF, 8 * BLOCK);
    std::setvbuf(target, nullptr, _IOFBF, 8 * BLOCK);
    std::string skipped(BLOCK, '\0');
    ASSERT_EQ(std::fread(&skipped[0], 1, BLOCK, source), BLOCK);
    std::string expected = bytes_of(3 * BLOCK);
    std::fwrite(expected.data(), 1, expected.size(), target);

    EXPECT_EQ(copy_bytes(source, target, 2 * BLOCK), static_cast<std::int64_t>(2 * BLOCK));
    expected += whole.substr(BLOCK, 2 * BLOCK);
    std::fwrite(skipped.data(), 1, BLOCK, target);
    expected += skipped;

    EXPECT_EQ(copy_bytes(source, target, -1), static_cast<std::int64_t>(13 * BLOCK));
    expected += whole.substr(3 * BLOCK);
    std::fputc('!', target);
    EXPECT_EQ(contents(target), expected + "!");
    std::fclose(target);
    std::fclose(source);
}

// Looking for the end takes nothing from the next copy.
TEST(CopyBytes, SourceExhaustedTellsWhetherAByteRemains) {
    std::FILE* source = source_holding("abc");
    std::FILE* target = scratch_file();
    EXPECT_EQ(copy_bytes(source, target, 1), 1);
    EXPECT_FALSE(source_exhausted(source));
    EXPECT_FALSE(source_exhausted(source));
    EXPECT_EQ(copy_bytes(source, target, 5), 2);
    EXPECT_TRUE(source_exhausted(source));
    EXPECT_EQ(contents(target), "abc");
    std::fclose(target);
    std::fclose(source);
}

TEST(CopyBytesDeathTest, AFailedReadEndsWithStatus4) {
    // On Linux a directory opens for reading and then fails every read.
    std::FILE* source = std::fopen("/", "rb");
    ASSERT_NE(source, nullptr);
    std::FILE* target = scratch_file();
    EXPECT_EXIT(copy_bytes(source, target, -1), testing::ExitedWithCode(4),
                "^parvek: cannot read from input file\n$");
}

TEST(CopyBytesDeathTest, AFailedWriteEndsWithStatus5) {
    std::FILE* source = source_holding(bytes_of(100));
    std::FILE* target = std::fopen("/dev/full", "wb");
    ASSERT_NE(target, nullptr);
    std::setvbuf(target, nullptr, _IONBF, 0);
    EXPECT_EXIT(copy_bytes(source, target, -1), testing::ExitedWithCode(5),
                "^parvek: cannot write to output file\n$");
}

}  // namespace
