// On a filesystem that shares blocks between files (XFS with reflink, btrfs), parts that start
// on block boundaries share the whole file's blocks instead of copying them, and so does the
// whole file a join makes of them. The blocks are read from the filesystem with FIEMAP.

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
