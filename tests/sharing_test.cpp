// On a filesystem that shares blocks between files (XFS with reflink, btrfs), parts that start
// on block boundaries share the whole file's blocks instead of copying them, and so does the
// whole file a join makes of them. The blocks are read from the filesystem with FIEMAP.

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct extent {
    std::uint64_t logical = 0;
    std::uint64_t physical = 0;
    std::uint64_t length = 0;
    bool shared = false;
};

// The extents of a file, its delayed writes made first; empty when FIEMAP fails.
std::vector<extent> extents_of(const std::string& name) {
    std::vector<extent> extents;
    int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) return extents;
    constexpr unsigned MOST = 512;
    std::vector<char> buffer(sizeof(fiemap) + MOST * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    for (std::uint64_t start = 0;;) {
        std::memset(buffer.data(), 0, buffer.size());
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = MOST;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            extents.push_back({e.fe_logical, e.fe_physical, e.fe_length,
                               (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
            last = (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
            start = e.fe_logical + e.fe_length;
        }
        if (last) break;
    }
    ::close(fd);
    return extents;
}

// Where the byte at offset lies on the device, or none.
bool physical_at(const std::vector<extent>& extents, std::uint64_t offset, std::uint64_t& at) {
    for (const extent& e : extents) {
        if (offset >= e.logical && offset < e.logical + e.length) {
            at = e.physical + (offset - e.logical);
            return true;
        }
    }
    return false;
}

class Sharing : public ParvekTest {
  protected:
    void SetUp() override {
        ParvekTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (tool_path().size() > 4 && tool_path().substr(tool_path().size() - 4) == ".exe")
            GTEST_SKIP() << "a Windows tool copies every byte through memory";
        // Whether this filesystem shares blocks at all: a clone of a small file.
        write_file("probe", std::string(65536, 'p'));
        int from = ::open(path("probe").c_str(), O_RDONLY);
        int to = ::open(path("probe.clone").c_str(), O_WRONLY | O_CREAT, 0600);
        int cloned = from >= 0 && to >= 0 ? ::ioctl(to, FICLONE, from) : -1;
        std::string why = std::strerror(errno);
        if (from >= 0) ::close(from);
        if (to >= 0) ::close(to);
        clear();
        if (cloned != 0)
            GTEST_SKIP() << "the filesystem of " << dir() << " shares no blocks: "
                         << "FICLONE fails with " << why;
    }

    // Counts the bytes of name that lie in the same blocks as whole's bytes from offset on.
    std::uint64_t shared_bytes(const std::string& name, const std::string& whole,
                               std::uint64_t offset) {
        std::vector<extent> mine = extents_of(path(name));
        std::vector<extent> theirs = extents_of(path(whole));
        std::uint64_t same = 0;
        for (const extent& e : mine) {
            std::uint64_t at = 0;
            if (e.shared && physical_at(theirs, offset + e.logical, at) && at == e.physical)
                same += e.length;
        }
        return same;
    }

    std::uint64_t bytes_in_shared_blocks(const std::string& name) {
        std::uint64_t shared = 0;
        for (const extent& e : extents_of(path(name))) {
            if (e.shared) shared += e.length;
        }
        return shared;
    }
};

// Parts of 1 MiB, a multiple of any block size in use, each share all their blocks with the
// whole file, the short last one too; joined, they make a whole that shares them again.
TEST_F(Sharing, PartsOfWholeBlocksShareTheWholeFilesBlocks) {
    constexpr std::uint64_t PART = 1 << 20;
    const std::string whole = random_bytes(5 * PART + 12345, 1);
    write_file("data.bin", whole);
    run_result r = run({"data.bin", "-" + std::to_string(PART)});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int n = 1; n <= 6; ++n) {
        std::string part = member_name("data", n);
        std::uint64_t offset = (n - 1) * PART;
        std::string bytes = read_file(part);
        ASSERT_TRUE(bytes == whole.substr(offset, PART)) << part;
        // The last part's tail may share a block that the whole file fills only partly.
        EXPECT_GE(shared_bytes(part, "data.bin", offset), bytes.size() / 4096 * 4096)
            << part << " does not share the whole file's blocks";
    }

    r = run({"data.out", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(read_file("data.out") == whole);
    EXPECT_GE(shared_bytes("data.out", "data.bin", 0), whole.size() / 4096 * 4096)
        << "the joined whole does not share the parts' blocks";
}

// Parts of 4 GiB, --size=4G, keep every part on a block boundary, and a part past 4 GiB too:
// each shares the whole file's blocks, at offsets and lengths past 32 bits, and the whole they
// join into shares them again. The whole is sparse but for a few marker bytes, so the image
// needs no room for it, and a part that was copied instead would not fit.
TEST_F(Sharing, PartsOfFourGibibytesShareTheBlocksPastFourGibibytes) {
    constexpr std::int64_t GIB = std::int64_t{1} << 30;
    const std::int64_t size = 4 * GIB + 4099;
    const std::int64_t markers[] = {0, 2 * GIB - 1, 4 * GIB - 1, 4 * GIB, size - 1};
    int fd = ::open(path("data.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (std::int64_t offset : markers) {
        char byte = static_cast<char>('a' + offset % 26);
        ASSERT_EQ(::pwrite(fd, &byte, 1, offset), 1) << offset;
    }
    ASSERT_EQ(::close(fd), 0);

    run_result r = run({"data.bin", "--size=4G"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("data.000"), "2\ndata.bin\n");
    const std::int64_t part_sizes[] = {4 * GIB, 4099};
    for (int n = 1; n <= 2; ++n) {
        std::string part = member_name("data", n);
        struct stat status;
        ASSERT_EQ(::stat(path(part).c_str(), &status), 0) << part;
        EXPECT_EQ(status.st_size, part_sizes[n - 1]) << part;
        std::uint64_t offset = static_cast<std::uint64_t>(n - 1) * 4 * GIB;
        std::uint64_t allocated = 0;
        for (const extent& e : extents_of(path(part)))
            allocated += e.length;
        EXPECT_GT(allocated, 0u) << part << " holds no marker";
        EXPECT_EQ(shared_bytes(part, "data.bin", offset), allocated)
            << part << " has blocks of its own";
    }
    for (std::int64_t offset : markers) {
        std::string part = member_name("data", offset < 4 * GIB ? 1 : 2);
        int in = ::open(path(part).c_str(), O_RDONLY);
        char byte = 0;
        EXPECT_EQ(::pread(in, &byte, 1, offset % (4 * GIB)), 1);
        ::close(in);
        EXPECT_EQ(byte, static_cast<char>('a' + offset % 26)) << "whole offset " << offset;
    }

    r = run({"data.out", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::uint64_t allocated = 0;
    for (const extent& e : extents_of(path("data.out")))
        allocated += e.length;
    EXPECT_EQ(shared_bytes("data.out", "data.bin", 0), allocated)
        << "the joined whole has blocks of its own";
    r = run_program({"cmp", "data.bin", "data.out"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Parts of other sizes are read and written, not shared: all but the first could share no
// block, and part 1, which starts where the whole file does, is made like the others.
TEST_F(Sharing, PartsOfOtherSizesAreWrittenApart) {
    const std::string whole = random_bytes(3000000, 2);
    write_file("data.bin", whole);
    run_result r = run({"data.bin", "-1000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int n = 1; n <= 3; ++n) {
        std::string part = member_name("data", n);
        ASSERT_TRUE(read_file(part) == whole.substr((n - 1) * 1000000, 1000000)) << part;
        EXPECT_EQ(bytes_in_shared_blocks(part), 0u) << part;
    }
    EXPECT_EQ(bytes_in_shared_blocks("data.bin"), 0u);
}

}  // namespace
