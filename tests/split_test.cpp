/*
 * Runs the splitter as a separate program on small inputs and compares exit status, standard
 * output, diagnostics, the directory listing and the bytes of the set it leaves. Most command
 * lines and sizes sit in tables of small structs, which parameterized tests turn into a run and
 * its expected result, often followed by a join that must give the whole back. Inputs that arrive
 * while the tool runs, through a pipe or by growth of a file, come from a helper thread that has
 * to be finished before its test can return. The plain tests at the end cover names, unreadable or
 * missing input, and what is kept or replaced when members already exist. Exit statuses 1 to 4
 * tell bad arguments, a refused overwrite, a failed open and a failed read apart.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using Split = ParvekTest;

// Names of a set: index then parts 1..count.
std::vector<std::string> set_names(const std::string& base, int count) {
    // Number 0 is the index, so the list holds count + 1 names and is never empty: a count of 0
    // gives the index alone. Tests also use back() on the result to get the name of part count.
    std::vector<std::string> names;
    for (int n = 0; n <= count; ++n)
        names.push_back(member_name(base, n));
    return names;
}

// The arguments are those after the program name; the complaint is the last line expected on
// standard error, without its newline.
struct complaint_case {
    std::vector<std::string> args;
    const char* complaint;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// failing row. The quotes keep an empty argument or one with a space, such as '--size=10 K',
// visible.
void PrintTo(const complaint_case& c, std::ostream* os) {
    for (const std::string& a : c.args)
        *os << "'" << a << "' ";
}

// Expected whenever the text after --size= has the wrong form. Form is judged before magnitude:
// 99999999999999999999x is far past the bound, yet gets this complaint because of its x. The units
// taken are not quite those listed: 40k and 40KiB pass in the SizeOption rows, while 10g, 10kB and
// 10KIB are refused.
const char* const SIZE_TEXT =
    ">> you may specify --size only as digits and an optional unit: K, M, G, T, KB, MB, GB or TB";
// The bound is 2^63 - 1, applied after the unit is multiplied in. 8388608T is 2^23 times 2^40,
// which is 2^63 and so one byte too many; 8796093022208M reaches the same number as 2^43 times
// 2^20.
const char* const SIZE_BOUND = ">> you may specify --size only up to 9223372036854775807 bytes";

class Complaint : public ParvekTest, public testing::WithParamInterface<complaint_case> {};

TEST_P(Complaint, PrintsUsageAndComplaintWithStatus1AndTouchesNothing) {
    // The named file has to exist, so that a wrong status cannot come from a failed open, which
    // ends with 3 instead of 1.
    write_file("data", "hello");
    run_result r = run(GetParam().args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The usage text comes first and the complaint after it, both on standard error; the
    // comparison is exact, so a second complaint would fail it too.
    EXPECT_EQ(r.err, USAGE + GetParam().complaint + "\n");
    // With the listing down to the input, no index or part was begun before the arguments were
    // judged.
    EXPECT_EQ(listing(), std::vector<std::string>{"data"});
}

// Where a row has two mistakes, the expected complaint fits arguments judged from the last one
// back: -x -5 takes 5 as the size and then objects to a second one, while -5 -x objects to -x at
// once. Keep that order when adding rows. The huge numbers catch narrowing: -2147483649 cut to 32
// bits would be 2147483647, a valid size, and 4294967296 would be 0, which would bring the
// complaint about a positive size.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Complaint,
    testing::Values(
        complaint_case{{}, ">> you must specify a file"},
        complaint_case{{"data", "other"}, ">> you may specify only one file"},
        complaint_case{{"data", ""}, ">> you may specify only one file"},
        complaint_case{{"data", "-v", "x", "-y"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "-V"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "-vo"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "-x", "-5"}, ">> you may specify at most one size"},
        complaint_case{{"data", "-5", "-x"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "-5", "-6"}, ">> you may specify at most one size"},
        complaint_case{{"data", "-0"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "--5"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "-", "-0"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "--2147483649"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "--9223372036854775809"},
                       ">> you may specify only a positive size"},
        // Negated, 2^64 - 5 would wrap to 5.
        complaint_case{{"data", "--18446744073709551611"},
                       ">> you may specify only a positive size"},
        complaint_case{{"data", "-99999999999999999999999"},
                       ">> you may specify only a size up to 9223372036854775807"},
        complaint_case{{"data", "-9223372036854775808", "-x"},
                       ">> you may specify only an integer size"},
        complaint_case{{"data", "-x", "-9223372036854775808"},
                       ">> you may specify only a size up to 9223372036854775807"},
        complaint_case{{"data", "-x", "-4294967296"}, ">> you may specify at most one size"},
        complaint_case{{"data", "-9223372036854775808"},
                       ">> you may specify only a size up to 9223372036854775807"},
        // Cut to 64 bits, these would be 5 and 0; cut to 32, the first would be 5 too.
        complaint_case{{"data", "-18446744073709551621"},
                       ">> you may specify only a size up to 9223372036854775807"},
        complaint_case{{"data", "-18446744073709551616"},
                       ">> you may specify only a size up to 9223372036854775807"},
        // --sums is an option, never a size: the others get the complaints they always got.
        complaint_case{{"data", "-x", "--sums"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "-x", "--sums", "-5"}, ">> you may specify at most one size"},
        complaint_case{{"data", "--sums", "-", "-0"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "--sums", "data"}, ">> you may specify only one file"},
        complaint_case{{"data", "-sums"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--sums=1"}, ">> you may specify only an integer size"},
        // --size=SIZE is a size like -SIZE: one of them at most, and to the left of it no
        // unknown option.
        complaint_case{{"data", "--size=1K", "-5"}, ">> you may specify at most one size"},
        complaint_case{{"data", "-5", "--size=1K"}, ">> you may specify at most one size"},
        complaint_case{{"data", "--size=1K", "--size=2K"}, ">> you may specify at most one size"},
        complaint_case{{"data", "-x", "--size=1K"}, ">> you may specify at most one size"},
        complaint_case{{"data", "--size=1.5G", "-5"}, ">> you may specify at most one size"},
        complaint_case{{"data", "--size=1K", "-x"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--size=0"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "--size=000K"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "-", "--size=0TB"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "--size", "1K"}, ">> you may specify only one file"},
        complaint_case{{"data", "--size=1K", "data"}, ">> you may specify only one file"},
        complaint_case{{"data", "--size"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "-size=1K"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--Size=1K"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--size:1K"}, ">> you may specify only an integer size"},
        // Digits and one unit, or the digits alone; nothing else is guessed at.
        complaint_case{{"data", "--size="}, SIZE_TEXT},
        complaint_case{{"data", "--size=K"}, SIZE_TEXT},
        complaint_case{{"data", "--size=1.5G"}, SIZE_TEXT},
        complaint_case{{"data", "--size=10kB"}, SIZE_TEXT},
        complaint_case{{"data", "--size=10kiB"}, SIZE_TEXT},
        complaint_case{{"data", "--size=10g"}, SIZE_TEXT},
        complaint_case{{"data", "--size=10KIB"}, SIZE_TEXT},
        complaint_case{{"data", "--size=10Ki"}, SIZE_TEXT},
        complaint_case{{"data", "--size=10KK"}, SIZE_TEXT},
        complaint_case{{"data", "--size=10P"}, SIZE_TEXT},
        complaint_case{{"data", "--size=10 K"}, SIZE_TEXT},
        complaint_case{{"data", "--size=-5"}, SIZE_TEXT},
        complaint_case{{"data", "--size=+5"}, SIZE_TEXT},
        complaint_case{{"data", "--size= 5"}, SIZE_TEXT},
        complaint_case{{"data", "--size=5 "}, SIZE_TEXT},
        complaint_case{{"data", "--size=0x10"}, SIZE_TEXT},
        complaint_case{{"data", "--size=1e3"}, SIZE_TEXT},
        complaint_case{{"data", "--size=99999999999999999999x"}, SIZE_TEXT},
        // Past the largest size, with a unit or without; cut to 64 bits, the last would be 5.
        complaint_case{{"data", "--size=9223372036854775808"}, SIZE_BOUND},
        complaint_case{{"data", "--size=8388608T"}, SIZE_BOUND},
        complaint_case{{"data", "--size=8796093022208M"}, SIZE_BOUND},
        complaint_case{{"data", "--size=9223372037GB"}, SIZE_BOUND},
        complaint_case{{"data", "--size=99999999999999999999999"}, SIZE_BOUND},
        complaint_case{{"data", "--size=18446744073709551621"}, SIZE_BOUND},
        complaint_case{{"data", "-x", "--size=8388608TiB"}, SIZE_BOUND},
        // --sync is an option, never a size.
        complaint_case{{"data", "-x", "--sync"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "-x", "--sync", "-5"}, ">> you may specify at most one size"},
        complaint_case{{"data", "--sync", "-0"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "-sync"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--SYNC"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--sync=1"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--sync", "data"}, ">> you may specify only one file"},
        // --progress too.
        complaint_case{{"data", "-x", "--progress"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "-x", "--progress", "-5"}, ">> you may specify at most one size"},
        complaint_case{{"data", "--progress", "-0"}, ">> you may specify only a positive size"},
        complaint_case{{"data", "-progress"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--progres"}, ">> you may specify only an integer size"},
        complaint_case{{"data", "--progress=1"}, ">> you may specify only an integer size"}));

// Both lists are full argument lists, and join[0] names the file the join writes. The part_size
// must repeat in bytes the size given in split, since the test derives the number of parts from
// it.
struct sums_option_case {
    std::vector<std::string> split;
    int part_size;
    std::vector<std::string> join;
};

void PrintTo(const sums_option_case& c, std::ostream* os) {
    for (const std::string& a : c.split)
        *os << "'" << a << "' ";
}

class SumsOption : public ParvekTest, public testing::WithParamInterface<sums_option_case> {};

// --sums stands anywhere after the file name, like -v and -o, for a split and a join, and
// leaves the size where it stands. The split writes the set's sums, which sha256sum checks, and
// the join checks them too.
TEST_P(SumsOption, IsTakenAnywhereAfterTheName) {
    const sums_option_case& c = GetParam();
    // The length is chosen with the part sizes of the rows: 100001 bytes give three parts at 40000
    // (the last of 20001) and at 34000 (the last of 32001). The sha256sum command below names
    // exactly three parts, so a row that gave another count would break it.
    std::string whole = random_bytes(100001, 21);
    write_file("data", whole);
    run_result r = run(c.split);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    // Division rounded up, so that a short last part counts: (100001 + 39999) / 40000 is 3.
    int count = static_cast<int>((whole.size() + c.part_size - 1) / c.part_size);
    EXPECT_EQ(read_file("data.000"), std::to_string(count) + "\ndata\n");
    for (int n = 1; n <= count; ++n) {
        std::size_t offset = static_cast<std::size_t>(n - 1) * c.part_size;
        // substr stops at the end of the string, so the last part needs no case of its own: from
        // offset 80000 it yields the remaining 20001 bytes.
        EXPECT_EQ(read_file(member_name("data", n)), whole.substr(offset, c.part_size)) << n;
    }

    // sha256sum prints its lines in the order of its arguments, and the next comparison is byte
    // for byte. The sums file must therefore list the index, then the parts in order, then the
    // whole.
    r = run_program({"sha256sum", "data.000", "data.001", "data.002", "data.003", "data"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("data.sha256"), r.out);
    // Here sha256sum reads the tool's own file back; with --strict a badly formed line makes it
    // fail too, not just a wrong sum.
    r = run_program({"sha256sum", "-c", "--strict", "data.sha256"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The output name data.out has the base data, as the input had, which is how the join finds
    // data.000. Writing under another name leaves the original whole in place.
    r = run(c.join);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c.join[0]), whole);
}

// The option is placed before and after the size and the lone dash, and given twice in one split.
// The last join is also handed a size, which must not disturb it.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SumsOption,
    testing::Values(
        sums_option_case{{"data", "--sums", "-40000"}, 40000, {"data.out", "-", "--sums"}},
        sums_option_case{{"data", "-40000", "--sums"}, 40000, {"data.out", "--sums", "-"}},
        sums_option_case{
            {"data", "-o", "--sums", "-40000", "--sums"}, 40000, {"data.out", "-o", "--sums", "-"}},
        sums_option_case{
            {"data", "--sums", "-34000"}, 34000, {"data.out", "--sums", "-", "-34000"}}));

// The part_size is the number of bytes the size text stands for. It is 64 bits wide because the
// rows go up to 2^40.
struct size_option_case {
    std::vector<std::string> split;
    std::int64_t part_size;
};

void PrintTo(const size_option_case& c, std::ostream* os) {
    for (const std::string& a : c.split)
        *os << "'" << a << "' ";
}

class SizeOption : public ParvekTest, public testing::WithParamInterface<size_option_case> {};

// --size=SIZE cuts the parts that -SIZE would, wherever it stands, and a join that is given one
// ignores it, as it ignores -SIZE.
TEST_P(SizeOption, CutsThePartsOfThatManyBytes) {
    const size_option_case& c = GetParam();
    // One byte more than 250000 leaves a short last part in the rows that cut more than once: at
    // 100000 it has 50001 bytes, and at 40960 the seventh part has 4241.
    std::string whole = random_bytes(250001, 22);
    write_file("data", whole);
    run_result r = run(c.split);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Rounded up in signed 64-bit arithmetic. At 40960 this is 290960 / 40960, so 7; at 2^40 the
    // sum is just past one part size, so 1.
    std::int64_t count = (static_cast<std::int64_t>(whole.size()) + c.part_size - 1) / c.part_size;
    std::vector<std::string> names = set_names("data", static_cast<int>(count));
    names.push_back("data");
    // The expected names are put in the order listing() reports, in which data comes before
    // data.000. Comparing the full listing also catches a stray extra part.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(), names);
    EXPECT_EQ(read_file("data.000"), std::to_string(count) + "\ndata\n");
    for (int n = 1; n <= count; ++n) {
        std::size_t offset = static_cast<std::size_t>(n - 1) * c.part_size;
        EXPECT_TRUE(read_file(member_name("data", n)) == whole.substr(offset, c.part_size)) << n;
    }

    r = run({"data.out", "--size=1K", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file("data.out") == whole);
}

// A bare letter or one with iB counts in powers of 1024, a letter with B in powers of 1000: 40K is
// 40 * 1024 = 40960, but 100KB is 100000. The sizes of 4G and up make a 32-bit cut visible: 4G and
// 1TiB would both become 0.
INSTANTIATE_TEST_SUITE_P(CommandLines, SizeOption,
                         testing::Values(size_option_case{{"data", "--size=100000"}, 100000},
                                         size_option_case{{"data", "--size=40K"}, 40960},
                                         size_option_case{{"data", "-o", "--size=40k"}, 40960},
                                         size_option_case{{"data", "--size=40KiB", "-v"}, 40960},
                                         size_option_case{{"data", "--size=100KB"}, 100000},
                                         size_option_case{{"data", "--size=1M"}, 1048576},
                                         size_option_case{{"data", "--size=1MB"}, 1000000},
                                         size_option_case{{"data", "--size=4G"}, 4294967296},
                                         size_option_case{{"data", "--size=4GB"}, 4000000000},
                                         size_option_case{{"data", "--size=1TiB"}, 1099511627776},
                                         size_option_case{{"data", "--size=1TB"}, 1000000000000}));

// The expected output belongs to the split. What the join prints is not compared, so a join row
// may carry -v without listing its output here.
struct sync_case {
    std::vector<std::string> split;
    std::vector<std::string> join;
    std::string out;  // of the split
};

void PrintTo(const sync_case& c, std::ostream* os) {
    for (const std::string& a : c.split)
        *os << "'" << a << "' ";
}

class SyncOption : public ParvekTest, public testing::WithParamInterface<sync_case> {};

// --sync changes when a run ends, not what it writes or says: the set and the joined whole are
// those of a run without it, over older files too.
TEST_P(SyncOption, WritesWhatARunWithoutItWrites) {
    const sync_case& c = GetParam();
    std::string whole = random_bytes(250000, 23);
    write_file("data", whole);
    // The 250000 bytes end inside part 3, so a split has no reason to open part 4, and this file
    // must not stop the row that runs without -o. A whole of 300000 bytes would end on a boundary
    // and run into it.
    write_file("data.004", "a leftover part");
    // Rows that join into data.out need -o because of this file; the row without -o joins into
    // data.new instead.
    write_file("data.out", "an older whole");
    run_result r = run(c.split);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file("data.000"), "3\ndata\n");
    for (int n = 1; n <= 3; ++n) {
        // The offsets are fixed at 100000, so a new row must use the default size or name the same
        // one.
        std::size_t offset = static_cast<std::size_t>(n - 1) * 100000;
        EXPECT_TRUE(read_file(member_name("data", n)) == whole.substr(offset, 100000)) << n;
    }
    r = run(c.join);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(c.join[0]) == whole);
}

// In the verbose row the sums file is listed second, straight after the index. The closing count
// of 4 is the index and three parts; data.sha256 is not in it.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SyncOption,
    testing::Values(sync_case{{"data", "--sync"}, {"data.new", "-", "--sync"}, ""},
                    sync_case{{"data", "-v", "--sync", "--sums"},
                              {"data.out", "--sync", "-", "-o", "-v"},
                              "data.000\ndata.sha256\ndata.001\ndata.002\ndata.003\n"
                              "whole => 4 parts\n"},
                    sync_case{{"data", "--sync", "-o", "--size=100000"},
                              {"data.out", "-o", "-", "--sync"},
                              ""}));

// The parts field leaves the index out, so an empty whole has 0 parts.
struct split_case {
    std::size_t whole_size;
    std::int64_t part_size;
    int parts;  // part files expected
};

void PrintTo(const split_case& c, std::ostream* os) {
    *os << c.whole_size << " bytes at -" << c.part_size;
}

class SplitSizes : public ParvekTest, public testing::WithParamInterface<split_case> {};

TEST_P(SplitSizes, CutsIntoFullPartsAndAShortLastOne) {
    const split_case& c = GetParam();
    std::string whole = pattern_bytes(c.whole_size);
    write_file("report.doc", whole);
    run_result r = run({"report.doc", "-" + std::to_string(c.part_size), "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The names start as the files that remain, and the expected listing on standard output is
    // built from them before the input's own name is added for the directory check.
    std::vector<std::string> names = set_names("report", c.parts);
    std::string expected_out;
    for (const std::string& name : names)
        expected_out += name + "\n";
    // A part created for bytes that turned out not to exist is listed, then deleted.
    if (c.whole_size % c.part_size == 0 && c.parts < 999) {
        // For 200000 bytes at 100000 the output names report.003 after the two real parts, and an
        // empty whole names report.001 although just the index stays. With 999 parts no further
        // one is created, so nothing is added.
        expected_out += set_names("report", c.parts + 1).back() + "\n";
    }
    // The total counts the index but not the part that was deleted: 200000 bytes at 100000 end
    // with "3 parts".
    expected_out += "whole => " + std::to_string(c.parts + 1) + " parts\n";
    EXPECT_EQ(r.out, expected_out);

    names.push_back("report.doc");
    std::sort(names.begin(), names.end());
    // An exact match shows that the empty part listed above is gone again.
    EXPECT_EQ(listing(), names);
    EXPECT_EQ(read_file("report.000"), std::to_string(c.parts) + "\nreport.doc\n");
    for (int n = 1; n <= c.parts; ++n) {
        std::size_t offset = static_cast<std::size_t>(n - 1) * c.part_size;
        // ASSERT rather than EXPECT stops at the first wrong part, which keeps a broken run of 999
        // parts from printing hundreds of failures.
        ASSERT_EQ(read_file(set_names("report", n).back()), whole.substr(offset, c.part_size))
            << "part " << n;
    }
}

// The rows sit on both sides of the boundaries: 99999, 100001 and an exact 200000 bytes at 100000,
// and 10 bytes at 3, which give parts of 3, 3, 3 and 1. The limit of 999 parts is reached both
// with a short end, 998 parts of 2 bytes and one of 1, and with full parts.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SplitSizes,
    testing::Values(split_case{0, 100000, 0}, split_case{1, 100000, 1},
                    split_case{250000, 100000, 3}, split_case{200000, 100000, 2},
                    split_case{99999, 100000, 1}, split_case{100001, 100000, 2},
                    split_case{16384 * 3, 16384, 3}, split_case{16385, 16384, 2},
                    split_case{10, 3, 4}, split_case{10, 2147483647, 1},
                    // Sizes past 32 bits, on every system: cut to 32 bits, each would be
                    // another size (0, 1 or -1 among them).
                    split_case{10, 2147483648, 1}, split_case{10, 4294967295, 1},
                    split_case{10, 4294967296, 1}, split_case{100001, 4294967297, 1},
                    split_case{0, 4294967297, 0}, split_case{10, 9223372036854775807, 1},
                    split_case{1997, 2, 999},  // short last part
                    split_case{999, 1, 999},   // exactly 999 full parts
                    // The same, copied by the kernel: the end is then looked for past part 999.
                    split_case{999 * 4096, 4096, 999}));

// Writes bytes to the file name in pieces, pausing after each, from a thread of its own, without
// the test's process dying of SIGPIPE when the reader goes away; a pipe is opened once a reader
// has opened it.
class Writer {
  public:
    // The thread starts inside the constructor and works on its own copies of name and bytes, but
    // reaches written_ through this, so the object must not go before the thread ends. Call
    // finish() exactly once on every path: destroying a std::thread that was not joined terminates
    // the test program.
    Writer(const std::string& name, std::string bytes, std::size_t piece, int flags,
           std::chrono::microseconds pause = std::chrono::microseconds(0))
        : thread_([=] {
              // The mask belongs to this thread alone, so the rest of the process keeps its
              // handling of SIGPIPE. With the signal blocked, a write to a pipe without a reader
              // returns EPIPE and ends the loop below.
              sigset_t pipe;
              sigemptyset(&pipe);
              sigaddset(&pipe, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
              int fd = -1;
              auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              // Opening a FIFO for writing without blocking fails with ENXIO until a reader has it
              // open. Retrying until the deadline, instead of blocking in open, keeps the test
              // from hanging when the tool never opens its input. A regular file opens at the
              // first try.
              while ((fd = ::open(name.c_str(), flags | O_WRONLY | O_NONBLOCK)) < 0 &&
                     errno == ENXIO && std::chrono::steady_clock::now() < deadline) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              // Nothing has been counted yet, so finish() returns 0 and the caller's comparison
              // reports the failure.
              if (fd < 0) return;
              ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
              // The descriptor blocks again from here on, so a full pipe makes write wait for the
              // reader instead of failing with EAGAIN. The last piece may be short: 1000000 bytes
              // in pieces of 10007 are 99 pieces and then 9307 bytes.
              for (std::size_t at = 0; at < bytes.size(); at += piece) {
                  std::size_t size = std::min(piece, bytes.size() - at);
                  // A partial or failed write ends the loop uncounted, which leaves the total
                  // below the size the caller expects.
                  if (::write(fd, bytes.data() + at, size) != static_cast<ssize_t>(size)) break;
                  written_ += size;
                  std::this_thread::sleep_for(pause);
              }
              ::close(fd);
          }) {}
    // The bytes written, once all are.
    std::size_t finish() {
        // The total is final only after the join. A second call would throw, since the thread is
        // no longer joinable.
        thread_.join();
        return written_;
    }

  private:
    // Has to stay declared before thread_: members are initialized in order of declaration, and
    // the new thread may add to this counter at once.
    std::atomic<std::size_t> written_{0};
    std::thread thread_;
};

// For the pipe, size is the full input; for the growing file it is the length at the start, and
// three times as much is appended.
struct stream_case {
    std::size_t size;
    int part_size;
};

void PrintTo(const stream_case& c, std::ostream* os) {
    *os << c.size << " bytes at -" << c.part_size;
}

class StreamedWhole : public ParvekTest, public testing::WithParamInterface<stream_case> {
  protected:
    // The set that was written joins into exactly prefix, and all its parts are full but the
    // last.
    void expect_set_of(const std::string& prefix, int part_size) {
        // The count follows from the length alone: 1000000 bytes at 65536 make 16 parts, 15 full
        // ones and one of 16960 bytes.
        int parts = static_cast<int>((prefix.size() + part_size - 1) / part_size);
        EXPECT_EQ(read_file("data.000"), std::to_string(parts) + "\ndata\n");
        for (int n = 1; n <= parts; ++n) {
            std::size_t offset = static_cast<std::size_t>(n - 1) * part_size;
            // A failed ASSERT returns from this helper but not from the test that called it, so
            // the call belongs at the end of a test.
            ASSERT_TRUE(read_file(member_name("data", n)) == prefix.substr(offset, part_size))
                << "part " << n;
        }
        // Matters most when the bytes end on a boundary: 4 * 65536 bytes fill four parts, and an
        // empty data.005 must not remain.
        EXPECT_FALSE(exists(member_name("data", parts + 1)));
    }
};

// A whole file that is a pipe comes in pieces of any size, and cannot be asked where it stands:
// it is read as its bytes come, never ahead of the part being written, and a part that would
// be empty is found so by the read that sees the end. Part sizes of whole blocks change nothing.
TEST_P(StreamedWhole, FromAPipeIsCutLikeAFile) {
    if (std::string reason = cannot_read_a_fifo(); !reason.empty()) GTEST_SKIP() << reason;
    const stream_case& c = GetParam();
    ASSERT_EQ(::mkfifo(path("data").c_str(), 0600), 0);
    std::string whole = pattern_bytes(c.size, 3);
    // The writer has to start before the run, because the tool waits for the pipe's bytes and run
    // returns only after the tool has ended. Pieces of 10007 bytes do not line up with the part
    // sizes, so parts end in the middle of a piece.
    Writer writer(path("data"), whole, 10007, 0);
    run_result r = run({"data", "-" + std::to_string(c.part_size)});
    // Finishing comes before the first ASSERT after the run: an early return with the thread
    // unjoined would bring the whole test program down.
    EXPECT_EQ(writer.finish(), whole.size());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_set_of(whole, c.part_size);
}

// A whole file that grows while it is split, more slowly than it is copied, so that the split
// meets its end mid-part: each part holds what the file held as it was copied, so the set joins
// into the start of the grown file, at least as long as the file was at the start, and all its
// parts are full but the last.
TEST_P(StreamedWhole, ThatGrowsGivesASetOfWhatItHeld) {
    const stream_case& c = GetParam();
    std::string whole = pattern_bytes(c.size * 4, 4);
    write_file("data", whole.substr(0, c.size));
    // The rest is appended 4096 bytes at a time with a pause of at least 100 microseconds after
    // each, so the 3000000 bytes of the first row take 73 milliseconds or more.
    Writer writer(path("data"), whole.substr(c.size), 4096, O_APPEND,
                  std::chrono::microseconds(100));
    run_result r = run({"data", "-" + std::to_string(c.part_size)});
    // The split may have ended long before the writer does, so by now the file can be longer than
    // the set. The checks below therefore compare with the string in memory, cut to what the parts
    // hold.
    EXPECT_EQ(writer.finish(), whole.size() - c.size);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string index = read_file("data.000");
    // atoi stops at the newline after the count, so the name on the second line does not matter.
    int parts = std::atoi(index.c_str());
    std::size_t split = 0;
    for (int n = 1; n <= parts; ++n)
        split += read_file(member_name("data", n)).size();
    // How much of the growth a run catches depends on timing, so the amount goes into the test
    // report instead of being compared with a fixed number.
    RecordProperty("split", std::to_string(split) + " of " + std::to_string(whole.size()));
    // The bytes written before the run started must all be in the set; anything beyond them is
    // chance.
    ASSERT_GE(split, c.size);
    expect_set_of(whole.substr(0, split), c.part_size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamedWhole,
                         testing::Values(stream_case{1000000, 65536}, stream_case{1000000, 65000},
                                         stream_case{4 * 65536, 65536},
                                         stream_case{1 << 20, 1 << 20}),
                         [](const testing::TestParamInfo<stream_case>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and needs them to be unique, hence both numbers in each:
                             // 1000000_bytes_at_65536.
                             return std::to_string(info.param.size) + "_bytes_at_" +
                                    std::to_string(info.param.part_size);
                         });

TEST_F(Split, DefaultPartSizeIs100000Bytes) {
    write_file("report.doc", pattern_bytes(250000));
    run_result r = run({"report.doc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file("report.001").size(), 100000u);
    EXPECT_EQ(read_file("report.003").size(), 50000u);
}

TEST_F(Split, BaseNameIsCutAtADotInADirectory) {
    // The only dot in the path is in the directory's name, so the base is old and the set lands
    // beside the directory, not inside it. The index still records the path as it was given.
    std::filesystem::create_directory(path("old.d"));
    write_file("old.d/notes", "abc");
    run_result r = run({"old.d/notes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(), (std::vector<std::string>{"old.000", "old.001", "old.d/", "old.d/notes"}));
    EXPECT_EQ(read_file("old.000"), "1\nold.d/notes\n");
}

TEST_F(Split, LoneFirstArgumentIsAFileName) {
    // Options are recognized after the file name, so the first argument is opened as a file even
    // when it looks like an option.
    run_result r = run({"-v"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "parvek: cannot open file -v\n");
}

TEST_F(Split, MissingWholeFileCreatesNothing) {
    run_result r = run({"absent.bin", "-v"});
    EXPECT_EQ(r.status, 3);
    // Even with -v nothing is listed, because the whole file is opened before the index is
    // created.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "parvek: cannot open file absent.bin\n");
    EXPECT_TRUE(listing().empty());
}

// The kernel reads no process's memory at address 0, so this input opens and then fails at its
// first read on every platform here, wine included.
TEST_F(Split, InputThatOpensButCannotBeReadEndsWithStatus4) {
    // The link is resolved by the process that opens it, so the tool gets its own memory, and the
    // set takes its base from the link's name.
    ASSERT_EQ(::symlink("/proc/self/mem", path("memory").c_str()), 0);
    run_result r = run({"memory", "-v"});
    EXPECT_EQ(r.status, 4);
    // Both members were created and listed before the first read failed. They stay behind empty,
    // the index too, since its count is not known until the parts are done.
    EXPECT_EQ(r.out, "memory.000\nmemory.001\n");
    EXPECT_EQ(r.err, "parvek: cannot read from input file\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"memory", "memory.000", "memory.001"}));
    EXPECT_EQ(read_file("memory.000"), "");
    EXPECT_EQ(read_file("memory.001"), "");
}

TEST_F(Split, UnwritableDestinationEndsWithStatus3) {
    write_file("data", "abc");
    // A directory cannot be opened for writing, so -o does not help here. The status is 3, a
    // failed open, and not the 2 of a refused overwrite.
    std::filesystem::create_directory(path("data.001"));
    run_result r = run({"data", "-o"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "parvek: cannot open file data.001\n");
    // Seen before anything was created.
    EXPECT_EQ(listing(), (std::vector<std::string>{"data", "data.001/"}));
}

TEST_F(Split, ExistingIndexWithoutOverwriteIsLeftAlone) {
    write_file("data", "abc");
    write_file("data.000", "old index");
    run_result r = run({"data", "-v"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "parvek: cannot overwrite file data.000\n");
    EXPECT_EQ(read_file("data.000"), "old index");
    EXPECT_EQ(listing(), (std::vector<std::string>{"data", "data.000"}));
}

TEST_F(Split, DanglingLinkIsNotFollowed) {
    write_file("data", "abc");
    // The link's target does not exist, so a check that follows links would find the name free and
    // create elsewhere. The link itself has to count as an existing file.
    ASSERT_EQ(::symlink("elsewhere", path("data.001").c_str()), 0);
    run_result r = run({"data"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "parvek: cannot overwrite file data.001\n");
    EXPECT_FALSE(exists("elsewhere"));
    // The index was created before part 1 was refused, and an index without a count marks a set
    // that was not completed.
    EXPECT_EQ(read_file("data.000"), "");
}

TEST_F(Split, LeftoverPartOnePastTheEnd) {
    // Stops a split that ends on a part boundary; untouched by one that does not.
    write_file("data", pattern_bytes(20));
    // The 20 bytes fill parts 1 and 2 exactly, so the split still tries part 3 and meets this
    // file. Part 2 is complete by then, but the index stays empty.
    write_file("data.003", "leftover");
    run_result r = run({"data", "-10"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "parvek: cannot overwrite file data.003\n");
    EXPECT_EQ(read_file("data.000"), "");
    EXPECT_EQ(read_file("data.002"), pattern_bytes(20).substr(10));
    EXPECT_EQ(read_file("data.003"), "leftover");

    // With 21 bytes, part 3 is a real part of one byte, and -o lets it replace the leftover.
    write_file("data", pattern_bytes(21));
    r = run({"data", "-10", "-o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("data.000"), "3\ndata\n");
    EXPECT_EQ(read_file("data.003"), pattern_bytes(21).substr(20));

    // The 15 bytes end inside part 2, so part 3 is never tried. The first three members are
    // removed because this run has no -o and would stop at them; data.003 keeps the byte of the
    // run before.
    write_file("data", pattern_bytes(15));
    std::filesystem::remove(path("data.000"));
    std::filesystem::remove(path("data.001"));
    std::filesystem::remove(path("data.002"));
    r = run({"data", "-10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("data.000"), "2\ndata\n");
    EXPECT_EQ(read_file("data.003"), pattern_bytes(21).substr(20));
}

TEST_F(Split, OverwriteReplacesAnOldSet) {
    write_file("data", pattern_bytes(50));
    // The old members are longer than what replaces them, so a file that was overwritten without
    // being cut to its new length would show its old tail.
    write_file("data.000", std::string(500, 'x'));
    write_file("data.001", std::string(500, 'y'));
    run_result r = run({"data", "-o", "-30"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("data.000"), "2\ndata\n");
    EXPECT_EQ(read_file("data.001"), pattern_bytes(50).substr(0, 30));
    EXPECT_EQ(read_file("data.002"), pattern_bytes(50).substr(30));
}

TEST_F(Split, OverwriteRefusesAFileArgumentFromItsOwnSet) {
    std::filesystem::create_directory(path("a"));
    // With -o each of these inputs could be replaced by its own split. The last one is refused as
    // well, although its 7 bytes would need just one part and never reach number 42: the form of
    // the name decides, not the parts actually written.
    for (const char* name : {"data.000", "data.001", "a/b.c.042"}) {
        write_file(name, "keep me");
        // Taken anew in each round, since the inputs of earlier rounds are still there.
        std::vector<std::string> before = listing();
        run_result r = run({name, "-o", "-v"});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("parvek: cannot overwrite file ") + name + "\n");
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(read_file(name), "keep me");
    }
}

TEST_F(Split, MemberNameWithoutOverwriteMeetsTheGuard) {
    write_file("data.001", "keep me");
    // Without -o there is no check in advance: the index is created first, and then part 1 turns
    // out to be the input itself, which the ordinary refusal to overwrite protects.
    run_result r = run({"data.001"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "parvek: cannot overwrite file data.001\n");
    EXPECT_EQ(read_file("data.000"), "");
    EXPECT_EQ(read_file("data.001"), "keep me");
}

TEST_F(Split, WholeFileWithoutADotNamesItsOwnSet) {
    write_file("data", "abc");
    ASSERT_EQ(run({"data"}).status, 0);
    // The whole name serves as the base, and because members add a dot and three digits, none of
    // them can be the input.
    EXPECT_EQ(listing(), (std::vector<std::string>{"data", "data.000", "data.001"}));
}

}  // namespace
