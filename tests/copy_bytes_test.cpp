#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fileio/fileio.h"

namespace {

std::FILE* source_holding(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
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
    for (std::int32_t expected : {100000, 100000, 50000}) {
        std::FILE* target = std::tmpfile();
        EXPECT_EQ(copy_bytes(source, target, 100000), expected);
        std::string piece = contents(target);
        EXPECT_EQ(piece.size(), static_cast<std::size_t>(expected));
        pieces += piece;
        std::fclose(target);
    }
    EXPECT_EQ(pieces, whole);
    std::fclose(source);
}

TEST(CopyBytes, LeavesTheSourceAtTheStartOfTheNextPiece) {
    std::string whole = bytes_of(3 * COPY_CHUNK_SIZE);
    std::FILE* source = source_holding(whole);
    std::FILE* target = std::tmpfile();
    EXPECT_EQ(copy_bytes(source, target, COPY_CHUNK_SIZE + 5), COPY_CHUNK_SIZE + 5);
    EXPECT_EQ(std::ftell(source), COPY_CHUNK_SIZE + 5);
    EXPECT_EQ(std::getc(source), static_cast<unsigned char>(whole[COPY_CHUNK_SIZE + 5]));
    std::fclose(target);
    std::fclose(source);
}

TEST(CopyBytes, ALimitUsedUpAtTheEndSeesTheEndOnlyOnTheNextCall) {
    std::FILE* source = source_holding(bytes_of(100000));
    std::FILE* target = std::tmpfile();
    EXPECT_EQ(copy_bytes(source, target, 100000), 100000);
    EXPECT_EQ(copy_bytes(source, target, 100000), 0);
    EXPECT_EQ(contents(target), bytes_of(100000));
    std::fclose(target);
    std::fclose(source);
}

TEST(CopyBytes, NegativeLimitCopiesToTheEnd) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{40000}}) {
        std::FILE* source = source_holding(bytes_of(size));
        std::FILE* target = std::tmpfile();
        EXPECT_EQ(copy_bytes(source, target, -1), static_cast<std::int32_t>(size));
        EXPECT_EQ(contents(target), bytes_of(size));
        std::fclose(target);
        std::fclose(source);
    }
}

// Where the kernel copies between two files, it starts where each stream stands, not where
// its descriptor is, and leaves both streams just past the bytes it copied: bytes still in
// the target's buffer come first, and the source reads on from the right byte. The positions
// are on 4 KiB boundaries, where the kernel may copy.
TEST(CopyBytes, CopiesFromAndToWhereBufferedStreamsStand) {
    constexpr std::size_t BLOCK = 4096;
    std::string whole = bytes_of(16 * BLOCK);
    std::FILE* source = source_holding(whole);
    std::FILE* target = std::tmpfile();
    std::setvbuf(source, nullptr, _IOFBF, 8 * BLOCK);
    std::setvbuf(target, nullptr, _IOFBF, 8 * BLOCK);
    std::string skipped(BLOCK, '\0');
    ASSERT_EQ(std::fread(&skipped[0], 1, BLOCK, source), BLOCK);
    std::string expected = bytes_of(3 * BLOCK);
    std::fwrite(expected.data(), 1, expected.size(), target);

    EXPECT_EQ(copy_bytes(source, target, 2 * BLOCK), static_cast<std::int32_t>(2 * BLOCK));
    expected += whole.substr(BLOCK, 2 * BLOCK);
    ASSERT_EQ(std::fread(&skipped[0], 1, BLOCK, source), BLOCK);
    EXPECT_EQ(skipped, whole.substr(3 * BLOCK, BLOCK));
    std::fwrite(skipped.data(), 1, BLOCK, target);
    expected += skipped;

    EXPECT_EQ(copy_bytes(source, target, -1), static_cast<std::int32_t>(12 * BLOCK));
    expected += whole.substr(4 * BLOCK);
    std::fputc('!', target);
    EXPECT_EQ(contents(target), expected + "!");
    std::fclose(target);
    std::fclose(source);
}

TEST(CopyBytes, SourceExhaustedTellsWhetherAByteRemains) {
    std::FILE* source = source_holding("ab");
    EXPECT_FALSE(source_exhausted(source));
    EXPECT_FALSE(source_exhausted(source));
    EXPECT_TRUE(source_exhausted(source));
    std::fclose(source);
}

TEST(CopyBytesDeathTest, AFailedReadEndsWithStatus4) {
    // On Linux a directory opens for reading and then fails every read.
    std::FILE* source = std::fopen("/", "rb");
    ASSERT_NE(source, nullptr);
    std::FILE* target = std::tmpfile();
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
