/*
 * Runs parvek on files laid out for the test and compares its exit status, its output, its
 * messages and the bytes left behind with exact expectations. A whole file named w.bin or w.out
 * belongs to the set w.000, w.001 and so on, where member 000 is the index (part count, then whole
 * name) and the rest are the parts in order. The first tests split and join again, or trade parts
 * with the coreutils split; later tables feed the join odd counts, damaged sets and links. Steps
 * within a test depend on order: files first, then links to them, then the run, then the checks.
 * Tests that loop over several sets clear the directory between rounds.
 */
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"

namespace {

using Join = ParvekTest;

// The parameter pairs a part size, where 0 means that no size option is given, with the name of a
// whole-file size relative to that part size.
class RoundTrip : public ParvekTest,
                  public testing::WithParamInterface<std::tuple<int, const char*>> {
  protected:
    // Splits w.bin and joins the set under a second name, w.out. Both names share the base w, so
    // the join finds the parts, and since w.out does not exist yet it needs no -o. An ASSERT here
    // returns from this helper alone, so code placed after a call to it would still run.
    void expect_round_trip(std::size_t whole_size, int part_size) {
        std::string whole = pattern_bytes(whole_size, static_cast<unsigned>(part_size));
        write_file("w.bin", whole);
        std::vector<std::string> split{"w.bin"};
        // With 0 the option is left out and the tool uses its default part size.
        if (part_size != 0) split.push_back("-" + std::to_string(part_size));
        run_result r = run(split);
        ASSERT_EQ(r.status, 0) << r.err;
        // The index names w.bin, yet the result goes to w.out: the name on the command line
        // decides.
        r = run({"w.out", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(read_file("w.out"), whole) << whole_size << " bytes at -" << part_size;
    }
};

// Part sizes of whole blocks (4096, 1048576) are copied by the kernel where it can.
TEST_P(RoundTrip, JoinGivesBackEveryByte) {
    auto [part_size, shape] = GetParam();
    // The default part size is 100000 bytes, so the boundary shapes for 0 are built around that
    // number.
    std::size_t unit = part_size == 0 ? 100000 : static_cast<std::size_t>(part_size);
    // Sizes built from 2147483647 itself would need files of gigabytes. With 70000, the
    // three_parts shape is 210000 bytes that all land in one part.
    if (part_size == 2147483647) unit = 70000;  // a part size larger than any file here
    // Held as a std::string because == between two const char pointers would compare addresses,
    // not text.
    std::string s = shape;
    // For 4096 the shapes give 0, 1, 4095, 4096, 4097, 10240 and 12288 bytes. The product is taken
    // before the division so that odd units keep their half: 7 gives 35 / 2 = 17, two full parts
    // and 3 bytes. For a unit of 1 some shapes coincide: part_minus_1 is empty too. The last
    // branch takes any name not listed, here three_parts.
    std::size_t size = s == "empty"                  ? 0
                       : s == "one"                  ? 1
                       : s == "part_minus_1"         ? unit - 1
                       : s == "part"                 ? unit
                       : s == "part_plus_1"          ? unit + 1
                       : s == "two_and_a_half_parts" ? unit * 5 / 2
                                                     : unit * 3;
    expect_round_trip(size, part_size);
}

// Six part sizes times seven shapes make 42 cases. A shape added to this list also needs a branch
// in the size chain above, or it is run as three parts.
INSTANTIATE_TEST_SUITE_P(SizesTimesPartSizes, RoundTrip,
                         testing::Combine(testing::Values(1, 7, 0, 4096, 1048576, 2147483647),
                                          testing::Values("empty", "one", "part_minus_1", "part",
                                                          "part_plus_1", "two_and_a_half_parts",
                                                          "three_parts")),
                         [](const testing::TestParamInfo<RoundTrip::ParamType>& info) {
                             // Builds names such as size_4096_part_plus_1. They must be unique and
                             // free of punctuation such as a minus sign, so the part sizes have to
                             // stay non-negative.
                             std::string name =
                                 "size_" + std::to_string(std::get<0>(info.param)) + "_";
                             name += std::get<1>(info.param);
                             return name;
                         });

// Sizes and part sizes drawn around the copy chunk and the stream buffers, where an
// off-by-one in a refill would show.
TEST_F(Join, RandomSizesRoundTrip) {
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library; the distributions may draw other numbers under another one.
    std::mt19937 random(20261217);
    for (int i = 0; i < 25; ++i) {
        std::size_t size = std::uniform_int_distribution<std::size_t>(0, 700000)(random);
        // Keeps the set below the limit of 999 parts. For 700000 bytes, 700000 / 998 + 1 is 702,
        // and parts of 702 bytes come to 998. For an empty file it is 1, so the part size is never
        // 0.
        int smallest = static_cast<int>(size / 998 + 1);
        int part_size = std::uniform_int_distribution<int>(smallest, smallest + 300000)(random);
        std::string whole = pattern_bytes(size, static_cast<unsigned>(i));
        write_file("r.bin", whole);
        run_result r = run({"r.bin", "-o", "-" + std::to_string(part_size)});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run({"r.out", "-", "-o"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(read_file("r.out"), whole) << size << " bytes at -" << part_size;
        // The next round reuses the name r.bin, so the set of this one has to go first.
        clear();
    }
}

TEST_F(Join, JoinsPartsWrittenByCoreutilsSplit) {
    std::string whole = pattern_bytes(250000, 3);
    write_file("orig", whole);
    // Three-digit numeric suffixes counted from 1 give set.001 to set.003, of 100000, 100000 and
    // 50000 bytes, and leave set.000 free for the index.
    run_result r = run_program(
        {"split", "-b", "100000", "-d", "-a", "3", "--numeric-suffixes=1", "orig", "set."});
    ASSERT_EQ(r.status, 0) << r.err;
    // The coreutils split writes no index, so it is made by hand. Its count is 3: the index does
    // not count itself, unlike the total in the verbose listing.
    write_file("set.000", "3\nset.bin\n");
    r = run({"set.bin", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("set.bin"), whole);
}

TEST_F(Join, PartsEqualCoreutilsSplitPieces) {
    // 1000 and 100000 divide 200000 exactly, where a stray empty last part would show; 16384
    // leaves a short last part.
    for (int part_size : {1000, 16384, 100000}) {
        std::string whole = pattern_bytes(200000, static_cast<unsigned>(part_size));
        write_file("ours.bin", whole);
        write_file("theirs", whole);
        ASSERT_EQ(run({"ours.bin", "-o", "-" + std::to_string(part_size)}).status, 0);
        std::string size = std::to_string(part_size);
        run_result r = run_program(
            {"split", "-b", size, "-d", "-a", "3", "--numeric-suffixes=1", "theirs", "theirs."});
        ASSERT_EQ(r.status, 0) << r.err;
        // Division rounded up: for 16384, (200000 + 16383) / 16384 is 13, twelve full parts and
        // one of 3392 bytes.
        int pieces = static_cast<int>((whole.size() + part_size - 1) / part_size);
        EXPECT_EQ(read_file("ours.000"), std::to_string(pieces) + "\nours.bin\n");
        for (int n = 1; n <= pieces; ++n) {
            ASSERT_EQ(read_file(member_name("ours", n)), read_file(member_name("theirs", n))) << n;
        }
        EXPECT_FALSE(exists(member_name("ours", pieces + 1)));
        EXPECT_FALSE(exists(member_name("theirs", pieces + 1)));
        // Without this the 200 pieces of the first round would still lie there in the second,
        // where piece 14 must not exist.
        clear();
    }
}

TEST_F(Join, VerboseCountsTheIndexAsAPart) {
    write_file("report.doc", pattern_bytes(250000));
    ASSERT_EQ(run({"report.doc"}).status, 0);
    // Moves the whole away, so that the join finds its name free without -o and the original bytes
    // remain for the comparison.
    std::filesystem::rename(path("report.doc"), path("original"));
    run_result r = run({"report.doc", "-v", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4 parts => whole\nreport.000\nreport.001\nreport.002\nreport.003\n");
    EXPECT_EQ(read_file("report.doc"), read_file("original"));
}

// Names beyond any legacy code page: the files, the index and the listing all carry the
// name's UTF-8 bytes, so the set joins on any platform.
TEST_F(Join, UnicodeNamesRoundTripAndAreListedInUtf8) {
    // A u8 literal is an array of char up to C++17; from C++20 it is char8_t and no longer
    // initialises a std::string.
    const std::string whole_name = u8"résumé 報告.doc";
    const std::string base = u8"résumé 報告";
    const std::string whole = pattern_bytes(250000, 5);
    write_file(whole_name, whole);
    run_result r = run({whole_name, "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string listed;
    for (int n = 0; n <= 3; ++n)
        listed += member_name(base, n) + "\n";
    // A split prints its total after the names; the join below prints it before them.
    EXPECT_EQ(r.out, listed + "whole => 4 parts\n");
    EXPECT_EQ(read_file(member_name(base, 0)), "3\n" + whole_name + "\n");
    // Parts 1 and 2 take 200000 of the 250000 bytes, so part 3 holds the last 50000.
    EXPECT_EQ(read_file(member_name(base, 3)), whole.substr(200000));

    std::filesystem::rename(path(whole_name), path("original"));
    r = run({whole_name, "-", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "4 parts => whole\n" + listed);
    EXPECT_EQ(read_file(whole_name), whole);
    // Names are expected in byte order, where digits come before letters: the numbered members
    // precede the name ending in .doc. The join leaves its set in place.
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"original", member_name(base, 0), member_name(base, 1),
                                        member_name(base, 2), member_name(base, 3), whole_name}));
}

TEST_F(Join, WritesTheNameOnItsCommandLineAndIgnoresPartsAboveTheCount) {
    // The count of 2 stops the join before x.003, and the second line of the index must not be
    // used as the output name.
    write_file("x.000", "2\nsomething-else.bin\n");
    write_file("x.001", "ab");
    write_file("x.002", "cd");
    write_file("x.003", "not joined");
    run_result r = run({"x.iso", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("x.iso"), "abcd");
    EXPECT_FALSE(exists("something-else.bin"));
}

TEST_F(Join, OverwriteReplacesAnExistingWholeFile) {
    write_file("x.000", "1\nx\n");
    write_file("x.001", "new");
    // Longer than the three bytes that replace it, so a join that wrote over the start without
    // emptying the file would leave 997 old bytes behind.
    write_file("x", std::string(1000, 'o'));
    run_result r = run({"x", "-", "-o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("x"), "new");
}

// An index text and what the join makes of the number at its start.
struct count_case {
    const char* index;
    int status;
    std::size_t joined;  // bytes in the whole file afterwards
    // Includes the newline, since the test compares the first line together with it.
    const char* verbose_first_line;
};

// GoogleTest finds this by argument-dependent lookup and names the case with it in failure
// messages, instead of dumping the bytes of the struct.
void PrintTo(const count_case& c, std::ostream* os) {
    *os << "index '" << c.index << "'";
}

class PartCount : public ParvekTest, public testing::WithParamInterface<count_case> {};

// With 999 one-byte parts on disk, the count alone decides how much is joined.
TEST_P(PartCount, IsReadWithoutWrapping) {
    const count_case& c = GetParam();
    write_file("n.000", c.index);
    // The cast repeats values after 256 parts, which does no harm: the test looks at the number of
    // bytes joined, not at their values.
    for (int n = 1; n <= 999; ++n)
        write_file(member_name("n", n), std::string(1, static_cast<char>(n)));
    run_result r = run({"n.out", "-", "-v"});
    EXPECT_EQ(r.status, c.status);
    // Cuts the output after its first newline. If there is none, npos + 1 wraps to 0 and the
    // comparison sees an empty string.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.verbose_first_line);
    EXPECT_EQ(read_file("n.out").size(), c.joined);
    // A count above 999 fails when the join needs part 1000, after the 999 existing parts have
    // been written.
    EXPECT_EQ(r.err, c.status == 8 ? "parvek: cannot generate more filenames\n" : "");
}

// Leading white space, a plus sign and text after the digits are accepted. The total shown is the
// count plus one for the index, so -5 gives -4, and a count of zero or less joins nothing and
// succeeds. Cut to 16 bits, 65537 would become 1 and 70000 would become 4464, and the join would
// end early with status 0. Numbers too long for 32 bits stop at -2147483648 and 2147483648; the
// last total, 2147483649, does not fit a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(Counts, PartCount,
                         testing::Values(count_case{"3\nn\n", 0, 3, "4 parts => whole\n"},
                                         count_case{" 3xyz", 0, 3, "4 parts => whole\n"},
                                         count_case{"\n\t+2", 0, 2, "3 parts => whole\n"},
                                         count_case{"999\n", 0, 999, "1000 parts => whole\n"},
                                         count_case{"0\nn\n", 0, 0, "1 parts => whole\n"},
                                         count_case{"-5\n", 0, 0, "-4 parts => whole\n"},
                                         count_case{"-99999999999999999999999999999\n", 0, 0,
                                                    "-2147483647 parts => whole\n"},
                                         count_case{"1000\n", 8, 999, "1001 parts => whole\n"},
                                         count_case{"65537\n", 8, 999, "65538 parts => whole\n"},
                                         count_case{"70000\n", 8, 999, "70001 parts => whole\n"},
                                         count_case{"123456789012345678901234567890\n", 8, 999,
                                                    "2147483649 parts => whole\n"}));

TEST_F(Join, VerboseListsOnlyTheIndexForACountOfZero) {
    write_file("e.000", "0\ne\n");
    run_result r = run({"e", "-", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 parts => whole\ne.000\n");
    EXPECT_EQ(read_file("e"), "");
}

// A join that must fail. When files includes the whole file itself, whole_after has to repeat its
// bytes, because the test also checks that all files laid out are unchanged.
struct failure_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // present before the join
    // The first argument must be the whole file's name: the test looks there for the result.
    std::vector<std::string> args;
    int status;
    // Without the final newline, which the test adds.
    const char* message;
    const char* whole_after;  // nullptr: the whole file must not exist afterwards
};

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

class JoinFailure : public ParvekTest, public testing::WithParamInterface<failure_case> {};

TEST_P(JoinFailure, LeavesWhatWasWrittenBeforeIt) {
    const failure_case& c = GetParam();
    for (const auto& [name, bytes] : c.files)
        write_file(name, bytes);
    run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    // The null pointer has to be handled first, since comparing a std::string with it is
    // undefined.
    if (c.whole_after == nullptr) {
        EXPECT_FALSE(exists(c.args[0]));
    } else {
        EXPECT_EQ(read_file(c.args[0]), c.whole_after);
    }
    for (const auto& [name, bytes] : c.files)
        EXPECT_EQ(read_file(name), bytes) << name;
}

// The rows fix the order in which the join works. An existing whole without -o is refused before
// the index is looked for, hence status 2 and not 3 in the first row. Without -o the whole is
// created before the index is opened, so a missing or unreadable index leaves it empty. With -o
// the index is read first, and the older whole keeps its bytes. A sign must be followed directly
// by digits, so "- 3" is no number. A missing middle part leaves the parts before it: "ab",
// without "ef".
INSTANTIATE_TEST_SUITE_P(
    Failures, JoinFailure,
    testing::Values(failure_case{"existing whole, no index",
                                 {{"w", "keep"}},
                                 {"w", "-"},
                                 2,
                                 "parvek: cannot overwrite file w",
                                 "keep"},
                    failure_case{"existing whole with a set",
                                 {{"w", "keep"}, {"w.000", "1\nw\n"}, {"w.001", "x"}},
                                 {"w", "-"},
                                 2,
                                 "parvek: cannot overwrite file w",
                                 "keep"},
                    failure_case{"whole in a missing directory",
                                 {{"w.000", "1\nw\n"}},
                                 {"nowhere/w", "-"},
                                 3,
                                 "parvek: cannot open file nowhere/w",
                                 nullptr},
                    failure_case{
                        "missing index", {}, {"w", "-"}, 3, "parvek: cannot open file w.000", ""},
                    failure_case{"empty index",
                                 {{"w.000", ""}},
                                 {"w", "-"},
                                 6,
                                 "parvek: cannot read index in file w.000",
                                 ""},
                    failure_case{"index without a number",
                                 {{"w.000", "three\nw\n"}, {"w.001", "x"}},
                                 {"w", "-"},
                                 6,
                                 "parvek: cannot read index in file w.000",
                                 ""},
                    failure_case{"sign without digits",
                                 {{"w.000", "- 3\n"}, {"w.001", "x"}},
                                 {"w", "-"},
                                 6,
                                 "parvek: cannot read index in file w.000",
                                 ""},
                    failure_case{"overwrite, missing index",
                                 {{"w", "precious\n"}},
                                 {"w", "-", "-o"},
                                 3,
                                 "parvek: cannot open file w.000",
                                 "precious\n"},
                    failure_case{"overwrite, index without a number",
                                 {{"w", "precious\n"}, {"w.000", "three\nw\n"}, {"w.001", "x"}},
                                 {"w", "-", "-o"},
                                 6,
                                 "parvek: cannot read index in file w.000",
                                 "precious\n"},
                    failure_case{"missing middle part",
                                 {{"w.000", "3\nw\n"}, {"w.001", "ab"}, {"w.003", "ef"}},
                                 {"w", "-"},
                                 3,
                                 "parvek: cannot open file w.002",
                                 "ab"}));

// A set y.000 to y.003 joined where the whole file is also reached as a member of the set.
struct guard_case {
    const char* name;
    // The first argument names the whole file, which in one case is a member of the set.
    std::vector<std::string> args;
    // Links made before the run, each {link, target}.
    std::vector<std::pair<std::string, std::string>> symlinks;
    std::vector<std::pair<std::string, std::string>> hard_links;
    // A link cannot be made at a name that is taken, so a part to be replaced by a link is listed
    // here.
    std::vector<std::string> missing;  // members of the set removed before the run
    // Written under the name y.txt, whatever the first argument is.
    const char* whole_before;          // nullptr: no whole file before the run
    int status;
    const char* message;
    std::vector<int> joined;  // the parts the whole file holds afterwards; ignored for links
};

void PrintTo(const guard_case& c, std::ostream* os) {
    *os << c.name;
}

class JoinGuard : public ParvekTest, public testing::WithParamInterface<guard_case> {};

TEST_P(JoinGuard, NeverReadsTheFileItWrites) {
    const guard_case& c = GetParam();
    // Holds first what is laid out and later what is expected: the run changes at most the entry
    // of the whole file.
    std::map<std::string, std::string> files{{"y.000", "3\ny.txt\n"}};
    for (int n = 1; n <= 3; ++n)
        files[member_name("y", n)] = pattern_bytes(50000, static_cast<unsigned>(n));
    for (const std::string& name : c.missing)
        files.erase(name);
    if (c.whole_before != nullptr) files["y.txt"] = c.whole_before;
    for (const auto& [name, bytes] : files)
        write_file(name, bytes);
    // The target is stored as text and resolved from the link's own directory, so a bare name is
    // enough and it may be missing.
    for (const auto& [link, target] : c.symlinks)
        ASSERT_EQ(::symlink(target.c_str(), path(link).c_str()), 0) << link;
    // A hard link needs an existing file, hence its place after the writes, and both names are
    // resolved by this process, hence path() on both.
    for (const auto& [link, target] : c.hard_links)
        ASSERT_EQ(::link(path(target).c_str(), path(link).c_str()), 0) << link;

    run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(r.out, "");

    std::string whole;
    // at() throws if a row lists a part that was never laid out.
    for (int n : c.joined)
        whole += files.at(member_name("y", n));
    const std::string& whole_name = c.args[0];
    // True if the whole's name is either end of a link. Its bytes are then checked through the
    // entries already in the map, and not through joined.
    bool whole_is_a_link = false;
    for (const auto& links : {c.symlinks, c.hard_links}) {
        for (const auto& [link, target] : links)
            whole_is_a_link = whole_is_a_link || link == whole_name || target == whole_name;
    }
    // For the whole named y.003 this expects parts 1 and 2, 100000 bytes, under that name.
    if (!whole_is_a_link) files[whole_name] = c.whole_before == nullptr ? whole : c.whole_before;
    // Every file, whatever name it is reached by, holds exactly what it held, or what the join
    // wrote before it stopped.
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(read_file(name) == bytes)
            << name << " holds " << read_file(name).size() << " bytes instead of " << bytes.size();
    for (const auto& links : {c.symlinks, c.hard_links}) {
        for (const auto& [link, target] : links) {
            // A target that was not laid out, such as y.txt behind y.002 without -o, has no
            // expected bytes. The test also keeps operator[] from adding an empty entry.
            if (files.count(target)) {
                EXPECT_TRUE(read_file(link) == files[target]) << link;
            }
        }
    }
}

// Without -o the clash appears when the join reaches the part that is its own output, so the parts
// before it are already written: 1 and 2 for y.003, 1 for the link at y.002. With -o it is found
// before the older whole is emptied, whether by symbolic or hard link, so nothing changes. The
// message names the whole file, not the part.
INSTANTIATE_TEST_SUITE_P(Links, JoinGuard,
                         testing::Values(guard_case{"whole named as its own missing part",
                                                    {"y.003", "-"},
                                                    {},
                                                    {},
                                                    {"y.003"},
                                                    nullptr,
                                                    2,
                                                    "parvek: cannot overwrite file y.003",
                                                    {1, 2}},
                                         guard_case{"part linked to the whole file's name",
                                                    {"y.txt", "-"},
                                                    {{"y.002", "y.txt"}},
                                                    {},
                                                    {"y.002"},
                                                    nullptr,
                                                    2,
                                                    "parvek: cannot overwrite file y.txt",
                                                    {1}},
                                         guard_case{"part linked to the whole file's name, with -o",
                                                    {"y.txt", "-", "-o"},
                                                    {{"y.002", "y.txt"}},
                                                    {},
                                                    {"y.002"},
                                                    "precious\n",
                                                    2,
                                                    "parvek: cannot overwrite file y.txt",
                                                    {}},
                                         guard_case{"whole linked to the index, with -o",
                                                    {"y.txt", "-", "-o"},
                                                    {{"y.txt", "y.000"}},
                                                    {},
                                                    {},
                                                    nullptr,
                                                    2,
                                                    "parvek: cannot overwrite file y.txt",
                                                    {}},
                                         guard_case{"whole linked to part 1, with -o",
                                                    {"y.txt", "-", "-o"},
                                                    {{"y.txt", "y.001"}},
                                                    {},
                                                    {},
                                                    nullptr,
                                                    2,
                                                    "parvek: cannot overwrite file y.txt",
                                                    {}},
                                         guard_case{"whole a hard link to part 3, with -o",
                                                    {"y.txt", "-", "-o"},
                                                    {},
                                                    {{"y.txt", "y.003"}},
                                                    {},
                                                    nullptr,
                                                    2,
                                                    "parvek: cannot overwrite file y.txt",
                                                    {}}));

TEST_F(Join, DanglingLinkAsWholeIsNotFollowed) {
    write_file("w.000", "1\nw\n");
    write_file("w.001", "x");
    // The target does not exist. An open that creates files and follows links could make it, which
    // the last check rules out.
    ASSERT_EQ(::symlink("target", path("w").c_str()), 0);
    run_result r = run({"w", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "parvek: cannot overwrite file w\n");
    EXPECT_FALSE(exists("target"));
}

// As for a split, a part that opens and then fails at its first read, on every platform here.
TEST_F(Join, FailedReadOfAPartEndsWithStatus4) {
    write_file("w.000", "3\nw\n");
    write_file("w.001", "ab");
    // This opens as a regular file, but its first read is at address 0, which is not mapped, and
    // fails.
    ASSERT_EQ(::symlink("/proc/self/mem", path("w.002").c_str()), 0);
    write_file("w.003", "cd");
    run_result r = run({"w", "-"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "parvek: cannot read from input file\n");
    EXPECT_EQ(read_file("w"), "ab");
}

TEST_F(Join, FullDiskAtCloseEndsWithStatus5) {
    write_file("w.000", "1\nw\n");
    write_file("w.001", "small");
    // Writes to this device fail as on a full disk. Five bytes fit into a stream's buffer, so the
    // error may not appear until the close. The link already occupies the name, so the run needs
    // -o.
    ASSERT_EQ(::symlink("/dev/full", path("w").c_str()), 0);
    run_result r = run({"w", "-", "-o"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "parvek: cannot write to output file\n");
}

TEST_F(Join, OverwriteRefusesAFileArgumentFromItsOwnSet) {
    write_file("data.000", "1\ndata\n");
    write_file("data.001", "abc");
    // Both names have the base data, so the output would be the set's own index or part 1, which
    // -o would otherwise empty. Checking both files in each round also shows that the second
    // starts from an intact set.
    for (const char* name : {"data.000", "data.001"}) {
        run_result r = run({name, "-", "-o"});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("parvek: cannot overwrite file ") + name + "\n");
        EXPECT_EQ(read_file("data.000"), "1\ndata\n");
        EXPECT_EQ(read_file("data.001"), "abc");
    }
}

}  // namespace
