// Limits on what a run can hold: open files (ulimit -n) and address space (ulimit -v). A run
// makes sure before it opens anything that it can hold open at once every file it will, and
// makes everything else it holds then; short of either, it fails with status 3 for the first
// file it could not open, having changed nothing. Once it has opened a file it allocates
// nothing more, so no limit ends it halfway, least of all by an abort.

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string WHOLE = pattern_bytes(250000, 6);

// The set that size makes of whole, the whole file included.
files set_of(const std::string& whole, std::size_t size = 100000) {
    std::size_t count = (whole.size() + size - 1) / size;
    files set{{"data", whole}, {"data.000", std::to_string(count) + "\ndata\n"}};
    for (std::size_t n = 1; n <= count; ++n)
        set[member_name("data", static_cast<int>(n))] = whole.substr((n - 1) * size, size);
    return set;
}

const files SET = set_of(WHOLE);
const files PARTS = without(SET, "data");
// An older set, of other bytes, that a split with -o replaces.
const files OLDER = set_of(pattern_bytes(250000, 7));
const files OLDER_WITH_WHOLE = [] {
    files set = OLDER;
    set["data"] = WHOLE;
    return set;
}();
const files OLDER_WHOLE = [] {
    files set = PARTS;
    set["data"] = "the older whole file\n";
    return set;
}();

// The most parts a set may have, over an older set of as many: the tables of identities and sums
// are at their largest.
const files MOST_PARTS = [] {
    files set = set_of(pattern_bytes(999, 8), 1);
    set["data"] = pattern_bytes(999, 9);
    return set;
}();

// Run in the directory once the files are laid out: the sums file of the set and its whole.
const char* const SUMS = "sha256sum data.00? data > data.sha256";
const char* const SUMS_THEN_NO_WHOLE = "sha256sum data.00? data > data.sha256 && rm data";
const std::vector<std::string> SPLIT_O_SUMS{"data", "-o", "--sums"};
const std::vector<std::string> JOIN_O_SUMS{"data", "-", "-o", "--sums"};

std::string cannot_open(const std::string& name) {
    return "parvek: cannot open file " + name + "\n";
}

// Why the tool's own limits cannot be shown here, or "".
std::string cannot_limit_the_tool() {
    if (windows_tool()) {
        return "Windows has no limit of a process's open files or address space to set; under "
               "wine it would bind wine's own server";
    }
    const char* wrapper = std::getenv("PARVEK_TEST_WRAPPER");
    if (wrapper != nullptr && *wrapper != '\0') {
        return std::string("the tool runs under ") + wrapper +
               ", which holds descriptors and address space of its own under the same limit";
    }
    return "";
}

std::string cannot_limit_address_space() {
    if (std::string reason = cannot_limit_the_tool(); !reason.empty()) return reason;
    if (PARVEK_SANITIZED) {
        return "a build under AddressSanitizer reserves terabytes of address space for its "
               "shadow memory at its start, so it starts under no address space limit";
    }
    return "";
}

// A layout, the run, and what it must leave.
struct limit_scene {
    const char* name;
    files before;
    const char* setup;  // a shell command run once the files are laid out, or ""
    std::vector<std::string> args;
    int status;  // 0: the run leaves what it leaves without a limit; else nothing changes
    std::string err;
};

void PrintTo(const limit_scene& s, std::ostream* os) {
    *os << s.name;
}

std::string named(const std::string& description) {
    std::string name = description;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class Limited : public ParvekTest {
  protected:
    // Lays out the scene's files afresh, each readable by all, and gives what is there then.
    found_entries lay_out(const limit_scene& s) {
        clear();
        for (const auto& [name, bytes] : s.before) {
            write_file(name, bytes);
            EXPECT_EQ(::chmod(path(name).c_str(), 0644), 0) << name;
        }
        if (*s.setup != '\0') {
            run_result made = run_program({"sh", "-c", s.setup});
            EXPECT_EQ(made.status, 0) << s.setup << ": " << made.err;
            EXPECT_EQ(run_program({"sh", "-c", "chmod 644 *"}).status, 0);
        }
        return entries();
    }

    run_result run_limited(const limit_scene& s, const run_options& limits) {
        run_options options = limits;
        options.umask = 022;
        return run_with(s.args, options);
    }

    // What the scene's run leaves without a limit, from the layout that lay_out makes (laid out
    // again after), and what it lists.
    found_entries unlimited(const limit_scene& s, const std::function<void()>& lay_out,
                            std::string* listing = nullptr) {
        lay_out();
        run_result r = run_limited(s, run_options{});
        EXPECT_EQ(r.status, 0) << "without a limit: " << r.err;
        if (listing != nullptr) *listing = r.out;
        found_entries left = entries();
        lay_out();
        return left;
    }
    found_entries unlimited(const limit_scene& s, std::string* listing = nullptr) {
        return unlimited(
            s, [&] { lay_out(s); }, listing);
    }
};

// One descriptor fewer than the run holds at once, and exactly as many: 0, 1 and 2, and the
// whole file, the index, and the sums file (a split with --sums; a join that reads one) or a
// part. (With only 0, 1 and 2 the dynamic loader cannot open the C library, and the tool never
// starts.)
struct descriptor_scene {
    limit_scene scene;
    int limit;  // RLIMIT_NOFILE
};

void PrintTo(const descriptor_scene& s, std::ostream* os) {
    *os << s.scene.name << " under ulimit -n " << s.limit;
}

class DescriptorLimit : public Limited, public testing::WithParamInterface<descriptor_scene> {};

TEST_P(DescriptorLimit, IsKnownBeforeAnythingChanges) {
    if (std::string reason = cannot_limit_the_tool(); !reason.empty()) GTEST_SKIP() << reason;
    const limit_scene& s = GetParam().scene;
    found_entries want = s.status == 0 ? unlimited(s) : lay_out(s);
    run_options limits;
    limits.descriptor_limit = GetParam().limit;
    run_result r = run_limited(s, limits);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.err, s.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DescriptorLimit,
    testing::Values(
        descriptor_scene{{"a split", {{"data", WHOLE}}, "", {"data"}, 3, cannot_open("data.001")},
                         5},
        descriptor_scene{{"a split", {{"data", WHOLE}}, "", {"data"}, 0, ""}, 6},
        descriptor_scene{{"a split with -o over an older set",
                          OLDER_WITH_WHOLE,
                          "",
                          {"data", "-o"},
                          3,
                          cannot_open("data.001")},
                         5},
        descriptor_scene{
            {"a split with -o over an older set", OLDER_WITH_WHOLE, "", {"data", "-o"}, 0, ""}, 6},
        descriptor_scene{{"a split with --sums",
                          {{"data", WHOLE}},
                          "",
                          {"data", "--sums"},
                          3,
                          cannot_open("data.001")},
                         6},
        descriptor_scene{{"a split with --sums", {{"data", WHOLE}}, "", {"data", "--sums"}, 0, ""},
                         7},
        descriptor_scene{{"a split with -o and --sums over an older set", OLDER_WITH_WHOLE, SUMS,
                          SPLIT_O_SUMS, 3, cannot_open("data.001")},
                         6},
        descriptor_scene{{"a split with -o and --sums over an older set", OLDER_WITH_WHOLE, SUMS,
                          SPLIT_O_SUMS, 0, ""},
                         7},
        descriptor_scene{{"a split with -o and --sums over an older set", OLDER_WITH_WHOLE, SUMS,
                          SPLIT_O_SUMS, 3, cannot_open("data.sha256")},
                         5},
        descriptor_scene{{"a split", {{"data", WHOLE}}, "", {"data"}, 3, cannot_open("data.000")},
                         4},
        descriptor_scene{{"a join", PARTS, "", {"data", "-"}, 3, cannot_open("data.001")}, 5},
        descriptor_scene{{"a join", PARTS, "", {"data", "-"}, 0, ""}, 6},
        descriptor_scene{{"a join with -o over an older whole",
                          OLDER_WHOLE,
                          "",
                          {"data", "-", "-o"},
                          3,
                          cannot_open("data.001")},
                         5},
        descriptor_scene{
            {"a join with -o over an older whole", OLDER_WHOLE, "", {"data", "-", "-o"}, 0, ""}, 6},
        descriptor_scene{{"a join of a set with its sums file",
                          SET,
                          SUMS_THEN_NO_WHOLE,
                          {"data", "-"},
                          3,
                          cannot_open("data.sha256")},
                         5},
        descriptor_scene{
            {"a join of a set with its sums file", SET, SUMS_THEN_NO_WHOLE, {"data", "-"}, 0, ""},
            6},
        descriptor_scene{{"a join with -o and --sums over an older whole", SET, SUMS, JOIN_O_SUMS,
                          3, cannot_open("data.sha256")},
                         5},
        descriptor_scene{
            {"a join with -o and --sums over an older whole", SET, SUMS, JOIN_O_SUMS, 0, ""}, 6},
        descriptor_scene{{"a join", PARTS, "", {"data", "-"}, 3, cannot_open("data.000")}, 4}),
    [](const testing::TestParamInfo<descriptor_scene>& info) {
        return named(info.param.scene.name) + "_ulimit_n_" + std::to_string(info.param.limit);
    });

// The least address space, to a page, that passes: nothing passes at low, and everything at
// 1 GiB. -1 where even that does not pass.
std::int64_t least_address_space(const std::function<bool(std::int64_t)>& passes,
                                 std::int64_t low = 0) {
    std::int64_t high = std::int64_t{1} << 30;
    if (!passes(high)) return -1;
    while (high - low > 4096) {
        std::int64_t middle = (low + high) / 2 / 4096 * 4096;
        (passes(middle) ? high : low) = middle;
    }
    return high;
}

class AddressSpaceTest : public Limited {
  protected:
    void SetUp() override {
        Limited::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (std::string reason = cannot_limit_address_space(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }

    run_result run_in(const limit_scene& s, std::int64_t bytes) {
        run_options limits;
        limits.address_space_limit = bytes;
        return run_limited(s, limits);
    }

    // The address space the scene's run needs to succeed, found from a fresh layout each time;
    // it fails at low.
    std::int64_t need_of(const limit_scene& s, std::int64_t low = 0) {
        std::int64_t need = least_address_space(
            [&](std::int64_t bytes) {
                lay_out(s);
                return run_in(s, bytes).status == 0;
            },
            low);
        EXPECT_GT(need, 0) << s.name << " fails even under 1 GiB of address space";
        return need;
    }

    // The address space that the tool needs to start at all and say its version.
    std::int64_t need_to_start() {
        std::int64_t need = least_address_space([&](std::int64_t bytes) {
            run_options limits;
            limits.address_space_limit = bytes;
            run_result r = run_with({"--version"}, limits);
            return r.status == 0 && !r.out.empty();
        });
        EXPECT_GT(need, 0) << "the tool does not start even under 1 GiB of address space";
        return need;
    }
};

class AddressSpace : public AddressSpaceTest, public testing::WithParamInterface<limit_scene> {};

// From the least address space the tool starts in to a little more than the run needs: at
// every limit the run either succeeds as it does without one, or fails with status 3 for a file
// it could not open and nothing changed; never an abort, never a file half-written.
TEST_P(AddressSpace, ShortOfItARunChangesNothing) {
    const limit_scene& s = GetParam();
    std::string listed;
    found_entries succeeded = unlimited(s, &listed);
    found_entries untouched = lay_out(s);
    std::int64_t start = need_to_start();
    // A run needs more than a start, whatever the tool.
    std::int64_t need = need_of(s, start - 4096);
    ASSERT_FALSE(HasFailure());
    bool reservation_failed = false;
    for (std::int64_t bytes = start; bytes <= need + 65536; bytes += 16384) {
        lay_out(s);
        run_result r = run_in(s, bytes);
        SCOPED_TRACE(std::to_string(bytes) + " bytes of address space (" + std::to_string(need) +
                     " needed)");
        if (r.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, listed);
            EXPECT_EQ(entries(), succeeded);
            continue;
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.err.rfind("parvek: cannot open file data", 0), 0u) << r.err;
        EXPECT_EQ(entries(), untouched);
        reservation_failed = reservation_failed || r.err == cannot_open("data");
        if (HasFailure()) break;
    }
    // Just above what the tool needs to start, the memory the run holds is not there.
    EXPECT_TRUE(reservation_failed);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, AddressSpace,
    testing::Values(
        limit_scene{"a split with -v", {{"data", WHOLE}}, "", {"data", "-v"}, 0, ""},
        limit_scene{"a split with -o and --sums over an older set", OLDER_WITH_WHOLE, SUMS,
                    SPLIT_O_SUMS, 0, ""},
        limit_scene{"a split with -o over an older set and its sums file",
                    OLDER_WITH_WHOLE,
                    SUMS,
                    {"data", "-o"},
                    0,
                    ""},
        limit_scene{"a join with -v", PARTS, "", {"data", "-", "-v"}, 0, ""},
        limit_scene{"a join with -o and --sums over an older whole", SET, SUMS, JOIN_O_SUMS, 0, ""},
        limit_scene{"a split into 999 parts with -o and --sums over an older set",
                    MOST_PARTS,
                    SUMS,
                    {"data", "-o", "--sums", "-1"},
                    0,
                    ""},
        limit_scene{"a join of 999 parts with -o and --sums over an older whole", MOST_PARTS,
                    "sha256sum data.[0-9][0-9][0-9] > data.sha256", JOIN_O_SUMS, 0, ""}),
    [](const testing::TestParamInfo<limit_scene>& info) { return named(info.param.name); });

// A sums file with a line of a megabyte, under an address space a little above what the run
// needs with a sound one: the line is read only up to the longest a line may be, and is
// unreadable (status 9), or, as a split's stale sums file, somebody else's file, left alone.
struct long_line_scene {
    limit_scene sound;  // the run with the set's own sums file
    int status;
    std::string err;
    found_entries changed = {};
};

void PrintTo(const long_line_scene& s, std::ostream* os) {
    *os << s.sound.name;
}

class LongSumsLine : public AddressSpaceTest, public testing::WithParamInterface<long_line_scene> {
  protected:
    // The scene's sound layout with a line of the form sha256sum writes, for a name of a
    // megabyte, before the set's own lines.
    found_entries lay_out_long(const limit_scene& s) {
        lay_out(s);
        std::string line = std::string(64, 'a') + "  " + std::string(1000000, 'n') + "\n";
        write_file("data.sha256", line + read_file("data.sha256"));
        return entries();
    }
};

TEST_P(LongSumsLine, IsUnreadableWithoutBeingReadWhole) {
    const long_line_scene& c = GetParam();
    std::int64_t need = need_of(c.sound);
    ASSERT_FALSE(HasFailure());
    // A split leaves a stale sums file it cannot read alone, and writes its set as ever.
    found_entries want =
        c.status == 0 ? unlimited(c.sound, [&] { lay_out_long(c.sound); }) : lay_out_long(c.sound);
    for (const auto& [name, entry] : c.changed)
        want[name] = entry;
    run_result r = run_in(c.sound, need + 65536);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(), want);
}

const std::string UNREADABLE_SUMS = "parvek: cannot read sums in file data.sha256\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, LongSumsLine,
    testing::Values(
        long_line_scene{
            {"a join with --sums", SET, SUMS_THEN_NO_WHOLE, {"data", "-", "--sums"}, 0, ""},
            9,
            UNREADABLE_SUMS,
            {{"data", found_entry{found_entry::regular, "", 0600}}}},
        long_line_scene{
            {"a join with -o and --sums", SET, SUMS, JOIN_O_SUMS, 0, ""}, 9, UNREADABLE_SUMS},
        long_line_scene{
            {"a join of a set with its sums file", SET, SUMS_THEN_NO_WHOLE, {"data", "-"}, 0, ""},
            9,
            UNREADABLE_SUMS,
            {{"data", found_entry{found_entry::regular, "", 0600}}}},
        long_line_scene{{"a split with -o over an older set and its sums file",
                         OLDER_WITH_WHOLE,
                         SUMS,
                         {"data", "-o"},
                         0,
                         ""},
                        0,
                        ""}),
    [](const testing::TestParamInfo<long_line_scene>& info) {
        return named(info.param.sound.name);
    });

}  // namespace
