// The option walk's results; its complaints are checked end to end, on the real binary.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "cli/command_line.h"

namespace {

// One row of the option walk: the arguments given and the settings they must leave. Rows are
// filled by position, so a new field belongs at the end with a default; put earlier, it would
// shift the values of every row below.
struct walk_case {
    std::vector<const char*> args;  // after the program name
    // False once a lone "-" is among the arguments after the name.
    bool split;
    bool verbose;
    bool overwrite;
    // A row that gives no size expects 100000 here.
    std::int64_t part_size;
    // These last three default to false, so a row names them only up to the last one it turns on:
    // {..., 5, false, true} sets sync and leaves progress off.
    bool sums = false;
    bool sync = false;
    bool progress = false;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// walk_case. A failing row is then shown as 'f' '-5' rather than as raw bytes.
void PrintTo(const walk_case& c, std::ostream* os) {
    for (const char* a : c.args)
        *os << "'" << a << "' ";
}

class OptionWalk : public testing::TestWithParam<walk_case> {};

// args[0] is read unchecked, so each row needs at least one argument.
TEST_P(OptionWalk, FillsTheSettings) {
    const walk_case& c = GetParam();
    // The settings are global and outlive a test, so each row starts from the defaults; otherwise
    // a flag turned on by one row could pass for the result of the next.
    run_settings = run_settings_record{};
    std::vector<const char*> vector{"parvek"};
    vector.insert(vector.end(), c.args.begin(), c.args.end());
    // The count includes the program name, and no null pointer follows the last argument as it
    // would in main's argv, so the walk has to stop by the count.
    parse_command_line(static_cast<int>(vector.size()), vector.data());
    // The first argument is the name whatever it looks like: the row {"-v"} expects the name "-v"
    // and verbose still false.
    EXPECT_EQ(run_settings.whole_name, c.args[0]);
    EXPECT_EQ(run_settings.split, c.split);
    EXPECT_EQ(run_settings.verbose, c.verbose);
    EXPECT_EQ(run_settings.overwrite, c.overwrite);
    EXPECT_EQ(run_settings.part_size, c.part_size);
    EXPECT_EQ(run_settings.sums, c.sums);
    EXPECT_EQ(run_settings.sync, c.sync);
    EXPECT_EQ(run_settings.progress, c.progress);
}

// Digits are read up to the first other character, so -12abc gives 12. K and KiB multiply by 1024,
// KB by 1000. The upper bounds are tight: 8388607T is 2^63 - 2^40, and one T more would be 2^63,
// just above INT64_MAX; 9223373TB would be too large as well.
INSTANTIATE_TEST_SUITE_P(
    Walks, OptionWalk,
    testing::Values(
        walk_case{{"report.doc"}, true, false, false, 100000},
        walk_case{{"-v"}, true, false, false, 100000},  // first argument: a name
        walk_case{{"f", "-", "-v", "-o"}, false, true, true, 100000},
        walk_case{{"f", "-o", "-", "-", "-o"}, false, false, true, 100000},
        walk_case{{"f", "-12abc"}, true, false, false, 12},
        walk_case{{"f", "- 7"}, true, false, false, 7},
        walk_case{{"f", "-+9"}, true, false, false, 9},
        walk_case{{"f", "-2147483647"}, true, false, false, INT32_MAX},
        // Sizes are 64 bits wide on every system.
        walk_case{{"f", "-2147483648"}, true, false, false, 2147483648},
        walk_case{{"f", "-4294967295"}, true, false, false, 4294967295},
        walk_case{{"f", "-4294967297"}, true, false, false, 4294967297},
        walk_case{{"f", "-9223372036854775807"}, true, false, false, INT64_MAX},
        walk_case{{"f", "-009223372036854775807x"}, true, false, false, INT64_MAX},
        walk_case{{"f", "-5", "-"}, false, false, false, 5},
        walk_case{{"f", "-v", "-5"}, true, true, false, 5},
        // --sums is an option like -v: anywhere after the name, never a size.
        walk_case{{"f", "--sums"}, true, false, false, 100000, true},
        walk_case{{"f", "--sums", "-5"}, true, false, false, 5, true},
        walk_case{{"f", "-5", "--sums"}, true, false, false, 5, true},
        walk_case{{"f", "-", "--sums", "-o"}, false, false, true, 100000, true},
        walk_case{{"f", "--sums", "-v", "--sums", "-"}, false, true, false, 100000, true},
        walk_case{{"--sums"}, true, false, false, 100000},  // first: a name
        // --size=SIZE is the size, with a unit or without.
        walk_case{{"f", "--size=7"}, true, false, false, 7},
        walk_case{{"f", "--size=1K"}, true, false, false, 1024},
        walk_case{{"f", "--size=1k"}, true, false, false, 1024},
        walk_case{{"f", "--size=1KiB"}, true, false, false, 1024},
        walk_case{{"f", "--size=3M"}, true, false, false, 3145728},
        walk_case{{"f", "--size=007MiB"}, true, false, false, 7340032},
        walk_case{{"f", "--size=4G"}, true, false, false, 4294967296},
        walk_case{{"f", "--size=4GiB"}, true, false, false, 4294967296},
        walk_case{{"f", "--size=2T"}, true, false, false, 2199023255552},
        walk_case{{"f", "--size=2TiB"}, true, false, false, 2199023255552},
        walk_case{{"f", "--size=100KB"}, true, false, false, 100000},
        walk_case{{"f", "--size=100MB"}, true, false, false, 100000000},
        walk_case{{"f", "--size=18MB"}, true, false, false, 18000000},
        walk_case{{"f", "--size=4GB"}, true, false, false, 4000000000},
        walk_case{{"f", "--size=2TB"}, true, false, false, 2000000000000},
        // The largest sizes that each unit can give.
        walk_case{{"f", "--size=9223372036854775807"}, true, false, false, INT64_MAX},
        walk_case{{"f", "--size=8388607T"}, true, false, false, 9223370937343148032},
        walk_case{{"f", "--size=9223372TB"}, true, false, false, 9223372000000000000},
        walk_case{{"f", "-", "--size=1K", "-v"}, false, true, false, 1024},
        walk_case{{"f", "--size=1K", "--sums"}, true, false, false, 1024, true},
        walk_case{{"--sums", "--sums"}, true, false, false, 100000, true},
        // --sync too.
        walk_case{{"f", "--sync"}, true, false, false, 100000, false, true},
        walk_case{{"f", "--sync", "-5"}, true, false, false, 5, false, true},
        walk_case{{"f", "-5", "--sync", "--sums"}, true, false, false, 5, true, true},
        walk_case{{"f", "--size=1K", "--sync", "-"}, false, false, false, 1024, false, true},
        walk_case{{"--sync"}, true, false, false, 100000},
        // --progress too.
        walk_case{{"f", "--progress"}, true, false, false, 100000, false, false, true},
        walk_case{{"f", "--progress", "-7", "--sync"}, true, false, false, 7, false, true, true},
        walk_case{
            {"f", "-", "--progress", "--size=2K"}, false, false, false, 2048, false, false, true},
        walk_case{{"--progress"}, true, false, false, 100000}));

// The parameterized suite is registered as Walks/OptionWalk, so this plain test can use the name
// OptionWalk without mixing two fixtures in one suite.
TEST(OptionWalk, SizeGivenIsResetWhenParsingStarts) {
    run_settings = run_settings_record{};
    // Stands for a flag left by an earlier parse. Were it kept, -5 could be taken for a second
    // size, and that complaint exits the process, here the test program itself.
    run_settings.size_given = true;
    const char* vector[] = {"parvek", "f", "-5"};
    parse_command_line(3, vector);
    // True again because of -5, not because of the value set above.
    EXPECT_TRUE(run_settings.size_given);
    EXPECT_EQ(run_settings.part_size, 5);
}

struct complaint_case {
    std::vector<const char*> args;  // after the program name
    // Goes into a regular expression as it stands, so a character special there, such as a
    // parenthesis or a dot, would need escaping.
    const char* complaint;
};

// The quotes make a trailing space visible, which is all that tells '--sums ' from '--sums'.
void PrintTo(const complaint_case& c, std::ostream* os) {
    for (const char* a : c.args)
        *os << "'" << a << "' ";
}

// googletest runs suites whose names end in DeathTest before the others, so the suffix matters.
class SumsOptionDeathTest : public testing::TestWithParam<complaint_case> {};

// --sums neither takes the place of a size nor makes one a second size, so the complaint an
// argument gets is the one it would get without --sums beside it; nothing like it is --sums.
TEST_P(SumsOptionDeathTest, LeavesTheSizeRulesAsTheyAre) {
    const complaint_case& c = GetParam();
    run_settings = run_settings_record{};
    std::vector<const char*> vector{"parvek"};
    vector.insert(vector.end(), c.args.begin(), c.args.end());
    // The parse runs in a child process, so its exit does not end the tests and its changes to
    // run_settings do not come back. The expression wants the complaint as a whole line and as the
    // last thing on standard error.
    EXPECT_EXIT(parse_command_line(static_cast<int>(vector.size()), vector.data()),
                testing::ExitedWithCode(1), "\n" + std::string(c.complaint) + "\n$");
}

// With two sizes the later one decides: -x after -5 is no integer, while -5 after -x is one size
// too many. "--sums " with its space acts as -x does, so the -5 after it gets the same complaint.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SumsOptionDeathTest,
    testing::Values(
        complaint_case{{"f", "-x", "--sums"}, ">> you may specify only an integer size"},
        complaint_case{{"f", "--sums", "-x"}, ">> you may specify only an integer size"},
        complaint_case{{"f", "-x", "--sums", "-5"}, ">> you may specify at most one size"},
        complaint_case{{"f", "-5", "--sums", "-x"}, ">> you may specify only an integer size"},
        complaint_case{{"f", "-5", "--sums", "-6"}, ">> you may specify at most one size"},
        complaint_case{{"f", "--sums", "-0"}, ">> you may specify only a positive size"},
        complaint_case{{"f", "--sums", "f"}, ">> you may specify only one file"},
        complaint_case{{"f", "-sums"}, ">> you may specify only an integer size"},
        complaint_case{{"f", "--sum"}, ">> you may specify only an integer size"},
        complaint_case{{"f", "--SUMS"}, ">> you may specify only an integer size"},
        complaint_case{{"f", "--sums=yes"}, ">> you may specify only an integer size"},
        complaint_case{{"f", "---sums"}, ">> you may specify only an integer size"},
        complaint_case{{"f", "--sums", "--sums5"}, ">> you may specify only an integer size"},
        complaint_case{{"f", "--sums ", "-5"}, ">> you may specify at most one size"}));

// The first dash marks the argument as an option and the second is the number's sign.
TEST(OptionWalkDeathTest, HugeNegativeSizeIsNegativeNotWrapped) {
    // 2^32 - 5 below zero would wrap to a positive 32-bit value, 2^64 - 5 to a 64-bit one.
    for (const char* size : {"--4294967301", "--18446744073709551611"}) {
        run_settings = run_settings_record{};
        const char* vector[] = {"parvek", "f", size};
        EXPECT_EXIT(parse_command_line(3, vector), testing::ExitedWithCode(1),
                    ">> you may specify only a positive size\n$")
            << size;
    }
}

// The first size is INT64_MAX + 1, the second 2^64 + 5. Each is tried before and after -x, as the
// order decides which complaint is given.
TEST(OptionWalkDeathTest, SizeJustAboveTheRangeIsRefusedWhenReached) {
    // The second would wrap to 5 in 64 bits.
    for (const char* size : {"-9223372036854775808", "-18446744073709551621"}) {
        run_settings = run_settings_record{};
        const char* vector[] = {"parvek", "f", size, "-x"};
        // With -x last, the complaint is about -x, not about the range.
        EXPECT_EXIT(parse_command_line(4, vector), testing::ExitedWithCode(1),
                    ">> you may specify only an integer size\n$")
            << size;
        const char* reversed[] = {"parvek", "f", "-x", size};
        // Here the size comes second, yet the complaint is about its range and not about a second
        // size, unlike -x followed by -5.
        EXPECT_EXIT(parse_command_line(4, reversed), testing::ExitedWithCode(1),
                    ">> you may specify only a size up to 9223372036854775807\n$")
            << size;
    }
}

}  // namespace
