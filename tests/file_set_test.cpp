/*
 * Pins down how a whole file's name is cut, how numbered names are built from it, and which names
 * count as members. A table drives the cutting test; the plain tests cover number padding and
 * recognition.
 */
#include <gtest/gtest.h>

#include <string>

#include "fileset/file_set.h"

namespace {

struct naming_case {
    const char* whole;
    // Characters kept before the dot: 10 for backup.tar.gz, the full length without a dot.
    std::size_t base_length;
    const char* index;
    const char* last_part;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of raw bytes.
void PrintTo(const naming_case& c, std::ostream* os) {
    *os << "'" << c.whole << "'";
}

class Naming : public testing::TestWithParam<naming_case> {};

// A slash does not stop the search: old.d/notes keeps 3 characters, giving old.000 outside the
// directory.
TEST_P(Naming, CutsAtTheLastDotAnywhere) {
    const naming_case& c = GetParam();
    EXPECT_EQ(base_length(c.whole), c.base_length);
    EXPECT_EQ(part_name(c.whole, 0), c.index);
    EXPECT_EQ(part_name(c.whole, 999), c.last_part);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Naming,
    testing::Values(naming_case{"report.doc", 6, "report.000", "report.999"},
                    naming_case{"data", 4, "data.000", "data.999"},
                    naming_case{"backup.tar.gz", 10, "backup.tar.000", "backup.tar.999"},
                    naming_case{".profile", 0, ".000", ".999"},
                    naming_case{"old.d/notes", 3, "old.000", "old.999"},
                    naming_case{"dir/name.", 8, "dir/name.000", "dir/name.999"},
                    naming_case{"", 0, ".000", ".999"}));

TEST(PartName, NumbersHaveThreeDigitsWithLeadingZeros) {
    EXPECT_EQ(part_name("report.doc", 1), "report.001");
    EXPECT_EQ(part_name("report.doc", 42), "report.042");
    EXPECT_EQ(part_name("report.doc", 100), "report.100");
}

TEST(MemberName, IsExactlyThreeDigitsAfterTheLastDot) {
    for (const char* name : {"data.000", "data.001", "a/b.c.042", ".999"}) {
        EXPECT_TRUE(is_member_name(name)) << name;
    }
    // The sign in data.+01 would pass a lenient number parser.
    for (const char* name :
         {"data", "data.01", "data.0001", "data.00a", "data.+01", "data.000/", "a.000/b", ""}) {
        EXPECT_FALSE(is_member_name(name)) << name;
    }
}

}  // namespace
