// The harness keeps every test inside its own scratch directory: a test that goes on without
// one, as a derived fixture whose base set-up skipped once did, gets a failure and a path that
// names no file, never "/" + name at the root of the machine.

#include <gtest/gtest-spi.h>

#include <string>

#include "harness.h"

namespace {

class NotSetUp : public ParvekTest {
  public:
    void TestBody() override {}
    using ParvekTest::listing;
    using ParvekTest::path;
    using ParvekTest::run;
};

TEST(Scratch, WithoutItsDirectoryATestReachesNoFile) {
    // Static: the failure checks below cannot see local variables.
    static NotSetUp fixture;
    static std::string made = "unset";
    static run_result result;
    result.status = 0;
    static std::vector<std::string> names{"unset"};
    EXPECT_NONFATAL_FAILURE(made = fixture.path("d"), "no scratch directory");
    EXPECT_EQ(made, "");
    EXPECT_NONFATAL_FAILURE(result = fixture.run({"d"}), "no scratch directory");
    EXPECT_EQ(result.status, -1);
    EXPECT_NONFATAL_FAILURE(names = fixture.listing(), "no scratch directory");
    EXPECT_TRUE(names.empty());
}

}  // namespace

// What the tests take for a terminal's screen: lines overwritten by a carriage return and
// blanks, or erased, show only what was left, as a person at the terminal sees them.
TEST(Screen, ShowsWhatATerminalLeavesOnIt) {
    struct screen_case {
        const char* bytes;
        const char* shown;
    };
    const screen_case cases[] = {
        {"", ""},
        {"a.000\r\na.001\r\n", "a.000\na.001\n"},
        {"no newline", "no newline"},
        {"abc\rX", "Xbc"},
        {"\r1.0 MiB of 3.0 MiB (33%)\r2.0 MiB\r                        \rdone\r\n", "done\n"},
        {"\r1.0 MiB of 3.0 MiB (33%)\r                    \rdone\r\n",
         "done                33%)\n"},
        {"\r12 B, 3 B/s\r\x1b[Kparvek: cannot open file x\r\n", "parvek: cannot open file x\n"},
        {"line\x1b[2K\rother\r\n", "other\n"},
        {"abcdef\x1b[3D\x1b[Kxy", "abcxy"},
        {"a\x1b[3Cb", "a   b"},
        {"\x1b]0;title\a\x1b[?25lname\r\r\n\x1b[?25h", "name\n"},
        {"first\r\nsecond\x1b[1A\rFIRST\r\n", "FIRST\nsecond"},
        {"Pr\xC3\xA4sentation\rP\r\n", "Pr\xC3\xA4sentation\n"},
        {"ab\bc", "ac"},
    };
    for (const screen_case& c : cases)
        EXPECT_EQ(terminal_screen(c.bytes), c.shown) << c.bytes;
}
