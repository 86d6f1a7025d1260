// Whole files past 2 GiB and 4 GiB, made sparse with marker bytes where a wrapped 32-bit offset,
// count or part size would land. The parts are written for real (up to 8 GiB on disk at once), so
// these carry the ctest label "scale": skip them locally with ctest -LE scale. The sparse whole's
// test writes only its data, and also runs on the XFS, btrfs and tmpfs of the filesystem runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t GIB = std::int64_t{1} << 30;
constexpr std::int64_t INT32_LARGEST = 2147483647;

struct marker {
    std::int64_t offset;
    char byte;
};

// Distinct non-zero bytes at the given offsets, so a byte that moved shows which one it is.
std::vector<marker> markers_at(const std::vector<std::int64_t>& offsets) {
    std::vector<marker> markers;
    for (std::int64_t offset : offsets) {
        markers.push_back({offset, static_cast<char>('A' + markers.size() % 26)});
    }
    return markers;
}

class ScaleTest : public ParvekTest {
  protected:
    // A file of size bytes that are all zero but the markers; it takes no disk beyond them.
    void make_sparse(const std::string& name, std::int64_t size,
                     const std::vector<marker>& markers) {
        int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::ftruncate(fd, size), 0) << name;
        for (const marker& m : markers) {
            ASSERT_EQ(::pwrite(fd, &m.byte, 1, m.offset), 1) << "offset " << m.offset;
        }
        ASSERT_EQ(::close(fd), 0) << name;
    }

    std::int64_t size_of(const std::string& name) {
        std::error_code error;
        std::uintmax_t size = fs::file_size(path(name), error);
        return error ? -1 : static_cast<std::int64_t>(size);
    }

    int byte_at(const std::string& name, std::int64_t offset) {
        int fd = ::open(path(name).c_str(), O_RDONLY);
        if (fd < 0) return -1;
        unsigned char byte = 0;
        ssize_t got = ::pread(fd, &byte, 1, offset);
        ::close(fd);
        return got == 1 ? byte : -1;
    }

    // Offset of the first byte where the two files differ (the shorter one's size when one is
    // a prefix of the other), or -1 when they are the same.
    std::int64_t first_difference(const std::string& a, const std::string& b) {
        std::FILE* left = std::fopen(path(a).c_str(), "rb");
        std::FILE* right = std::fopen(path(b).c_str(), "rb");
        std::int64_t result = 0;
        if (left == nullptr || right == nullptr) {
            ADD_FAILURE() << "cannot open " << a << " or " << b;
        } else {
            std::vector<char> l(1 << 20), r(1 << 20);
            std::int64_t offset = 0;
            result = -1;
            for (;;) {
                std::size_t nl = std::fread(l.data(), 1, l.size(), left);
                std::size_t nr = std::fread(r.data(), 1, r.size(), right);
                std::size_t n = std::min(nl, nr);
                // memcmp first: a byte-wise loop takes minutes in an unoptimised build.
                if (nl != nr || std::memcmp(l.data(), r.data(), n) != 0) {
                    auto diff = std::mismatch(l.begin(), l.begin() + n, r.begin());
                    result = offset + (diff.first - l.begin());
                    break;
                }
                if (nl == 0) break;
                offset += static_cast<std::int64_t>(n);
            }
        }
        if (left != nullptr) std::fclose(left);
        if (right != nullptr) std::fclose(right);
        return result;
    }

    void remove_file(const std::string& name) {
        std::error_code ignored;
        fs::remove(path(name), ignored);
    }

    // Checks the set of base made from a whole file of whole_size bytes: its index, the size
    // of every part, that no part follows, and that each marker sits in its part at its place.
    void expect_set(const std::string& base, const std::string& whole_name, std::int64_t whole_size,
                    std::int64_t part_size, const std::vector<marker>& markers) {
        std::int64_t count = (whole_size + part_size - 1) / part_size;
        EXPECT_EQ(read_file(member_name(base, 0)),
                  std::to_string(count) + "\n" + whole_name + "\n");
        for (int n = 1; n <= count; ++n) {
            std::int64_t expected = std::min(part_size, whole_size - (n - 1) * part_size);
            EXPECT_EQ(size_of(member_name(base, n)), expected) << member_name(base, n);
        }
        EXPECT_FALSE(exists(member_name(base, static_cast<int>(count) + 1)));
        for (const marker& m : markers) {
            std::string part = member_name(base, static_cast<int>(m.offset / part_size) + 1);
            EXPECT_EQ(byte_at(part, m.offset % part_size), static_cast<unsigned char>(m.byte))
                << "whole offset " << m.offset << " in " << part;
        }
    }

    void remove_set(const std::string& base, int last) {
        for (int n = 0; n <= last; ++n)
            remove_file(member_name(base, n));
    }

    // The bytes the files take on their filesystem, once everything written is on it.
    std::int64_t space_of(const std::vector<std::string>& names) {
        ::sync();
        std::int64_t space = 0;
        for (const std::string& name : names) {
            struct stat status;
            EXPECT_EQ(::stat(path(name).c_str(), &status), 0) << name;
            space += static_cast<std::int64_t>(status.st_blocks) * 512;
        }
        return space;
    }
};

// A sparse whole, as a disk image or a preallocated database is: 8 GiB that hold 64 MiB of data,
// in runs of 1 MiB spread through it, and a hole at its end. Its set keeps the holes, and so does
// the whole joined from it: each takes the whole's data and at most a block more per part (where
// a run of data is cut), not 8 GiB of zeros, and the bytes are the whole's. (That the sums count
// the holes as zeros, Sums.OfASparseWholeCountItsHolesAsZeros shows on a smaller whole: here
// they would hash 8 GiB of zeros, which tells nothing more.)
TEST_F(ScaleTest, SplitsAndJoinsASparseWholeWritingOnlyItsData) {
    if (std::string reason = keeps_no_holes(); !reason.empty()) GTEST_SKIP() << reason;
    const std::int64_t whole_size = 8 * GIB;
    const std::int64_t run_size = std::int64_t{1} << 20;
    const std::int64_t part_size = 100000000;
    std::vector<marker> markers;
    {
        int fd = ::open(path("whole.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, whole_size), 0);
        for (int k = 0; k < 64; ++k) {
            // Runs that start on a block boundary and off it, some across a part boundary.
            std::int64_t at = k * (whole_size / 64) + (k % 2 ? 99999000 : 4096 * k);
            std::string data = random_bytes(static_cast<std::size_t>(run_size), 100 + k);
            ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(run_size));
            markers.push_back({at, data.front()});
            markers.push_back({at + run_size - 1, data.back()});
        }
        ASSERT_EQ(::close(fd), 0);
    }
    // The whole's data as its filesystem holds it: its blocks, with their bookkeeping.
    const std::int64_t data = space_of({"whole.bin"});
    EXPECT_LT(data, 2 * 64 * run_size) << "the whole is not sparse here";
    struct stat status;
    ASSERT_EQ(::stat(path("whole.bin").c_str(), &status), 0);
    const std::int64_t block = std::max<std::int64_t>(status.st_blksize, 4096);
    const int parts = static_cast<int>((whole_size + part_size - 1) / part_size);

    run_result split = run({"whole.bin", "-" + std::to_string(part_size)});
    ASSERT_EQ(split.status, 0) << split.err;
    expect_set("whole", "whole.bin", whole_size, part_size, markers);
    std::vector<std::string> set;
    for (int n = 0; n <= parts; ++n)
        set.push_back(member_name("whole", n));
    // Blocks that hold zeros as well as data: where a part boundary cuts a run of data, and at
    // each end of a run whose part's blocks do not meet the whole's (100000000 is no multiple
    // of a block), a block each; with 64 runs and 86 parts, under 1 MiB.
    const std::int64_t edges = (2 * 64 + parts + 2) * block;
    EXPECT_LE(space_of(set), data + edges)
        << "the set's space, for " << data << " bytes of data in " << parts << " parts";

    run_result join = run({"whole.joined", "-"});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(size_of("whole.joined"), whole_size);
    EXPECT_LE(space_of({"whole.joined"}), data + edges) << "the joined whole's space";
    EXPECT_EQ(first_difference("whole.bin", "whole.joined"), -1);
}

TEST_F(ScaleTest, SplitsAndJoinsAWholeFilePastFourGibibytes) {
    const std::int64_t whole_size = 4 * GIB + 4099;
    const std::vector<marker> markers = markers_at({
        0,
        999999999,
        1000000000,
        GIB - 1,
        GIB,
        INT32_LARGEST - 1,
        INT32_LARGEST,
        2999999999,
        3000000000,
        2 * INT32_LARGEST - 1,
        2 * INT32_LARGEST,
        4 * GIB - 1,
        4 * GIB,
        4 * GIB + 1,
        4 * GIB + 2,
        whole_size - 1,
    });
    ASSERT_NO_FATAL_FAILURE(make_sparse("whole.bin", whole_size, markers));

    // Parts of 1 GiB are copied by the kernel where it can, at offsets past 4 GiB too. Parts of
    // 4 GiB less one byte fill a FAT32 file each, and those of one byte more than 4 GiB hold
    // more than 32 bits can count: cut to 32 bits, their size would be 1.
    for (std::int64_t part_size : {INT32_LARGEST, std::int64_t{1000000000}, GIB,
                                   std::int64_t{4294967295}, std::int64_t{4294967297}}) {
        SCOPED_TRACE("part size " + std::to_string(part_size));
        run_result split = run({"whole.bin", "-" + std::to_string(part_size)});
        ASSERT_EQ(split.status, 0) << split.err;
        EXPECT_EQ(split.err, "");
        expect_set("whole", "whole.bin", whole_size, part_size, markers);

        // Joined under another name of the same set, so the original stays to compare with.
        run_result join = run({"whole.joined", "-"});
        ASSERT_EQ(join.status, 0) << join.err;
        EXPECT_EQ(join.err, "");
        EXPECT_EQ(size_of("whole.joined"), whole_size);
        EXPECT_EQ(first_difference("whole.bin", "whole.joined"), -1);

        remove_file("whole.joined");
        remove_set("whole", static_cast<int>(whole_size / part_size) + 1);
    }
}

TEST_F(ScaleTest, SplitsAtTheLargestThirtyTwoBitPartSize) {
    struct size_case {
        std::int64_t whole_size;
        const char* why;
    };
    const size_case cases[] = {
        {INT32_LARGEST + 3, "a short last part after a full one"},
        {INT32_LARGEST, "one full part; the empty second part is removed"},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::int64_t> offsets = {0, INT32_LARGEST - 1};
        for (std::int64_t offset = INT32_LARGEST; offset < c.whole_size; ++offset)
            offsets.push_back(offset);
        const std::vector<marker> markers = markers_at(offsets);
        ASSERT_NO_FATAL_FAILURE(make_sparse("big.bin", c.whole_size, markers));

        run_result split = run({"big.bin", "-2147483647"});
        ASSERT_EQ(split.status, 0) << split.err;
        EXPECT_EQ(split.err, "");
        expect_set("big", "big.bin", c.whole_size, INT32_LARGEST, markers);

        remove_set("big", 2);
        remove_file("big.bin");
    }
}

// The first big file: without a size, 3 GB need more than 999 parts, which the split knows from
// the size and says with status 8 before it makes anything; the size the README gives for such
// a file, --size=10M, splits it into 287 parts, which join into it again.
TEST_F(ScaleTest, AFileOfThreeGigabytesSplitsWithASizeInUnits) {
    const std::int64_t whole_size = 3000000000;
    const std::int64_t part_size = 10 << 20;
    const std::vector<marker> markers =
        markers_at({0, part_size - 1, part_size, INT32_LARGEST, INT32_LARGEST + 1, whole_size - 1});
    ASSERT_NO_FATAL_FAILURE(make_sparse("movie.mkv", whole_size, markers));

    run_result split = run({"movie.mkv"});
    EXPECT_EQ(split.status, 8);
    EXPECT_EQ(split.err, "parvek: cannot generate more filenames\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"movie.mkv"});

    split = run({"movie.mkv", "--size=10M"});
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.err, "");
    expect_set("movie", "movie.mkv", whole_size, part_size, markers);
    run_result join = run({"movie.joined", "-"});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(size_of("movie.joined"), whole_size);
    EXPECT_EQ(first_difference("movie.mkv", "movie.joined"), -1);
}

TEST_F(ScaleTest, FillsAllNineHundredNinetyNinePartsPastFourGigabytes) {
    // 999 parts of 5000000 bytes is 4995000000 bytes: past what 32 bits can count.
    const std::int64_t part_size = 5000000;
    const std::int64_t full = 999 * part_size;
    struct count_case {
        std::int64_t whole_size;
        int status;
        std::string err;
        std::string index;
    };
    const count_case cases[] = {
        {full, 0, "", "999\nfull.bin\n"},
        // Known from the size alone, before anything is created.
        {full + 1, 8, "parvek: cannot generate more filenames\n", ""},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE("whole size " + std::to_string(c.whole_size));
        std::vector<std::int64_t> offsets = {0,           part_size - 1, part_size,
                                             4 * GIB - 1, 4 * GIB,       full - 1};
        if (c.whole_size > full) offsets.push_back(full);
        const std::vector<marker> markers = markers_at(offsets);
        ASSERT_NO_FATAL_FAILURE(make_sparse("full.bin", c.whole_size, markers));

        run_result split = run({"full.bin", "-5000000"});
        EXPECT_EQ(split.status, c.status);
        EXPECT_EQ(split.err, c.err);
        if (c.status != 0) {
            EXPECT_EQ(listing(), std::vector<std::string>{"full.bin"});
            remove_file("full.bin");
            continue;
        }
        EXPECT_EQ(read_file("full.000"), c.index);
        EXPECT_FALSE(exists("full.1000"));
        for (const marker& m : markers) {
            std::string part = member_name("full", static_cast<int>(m.offset / part_size) + 1);
            EXPECT_EQ(byte_at(part, m.offset % part_size), static_cast<unsigned char>(m.byte))
                << "whole offset " << m.offset << " in " << part;
        }
        // Each part goes as soon as it is checked: together they fill 4.65 GiB.
        for (int n = 1; n <= 999; ++n) {
            EXPECT_EQ(size_of(member_name("full", n)), part_size) << member_name("full", n);
            remove_file(member_name("full", n));
        }
        remove_file("full.000");
        remove_file("full.bin");
    }
}

}  // namespace
