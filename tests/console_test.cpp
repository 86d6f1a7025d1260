// Names beyond ASCII reach a terminal as the characters they are: a Windows console, which
// would show UTF-8 bytes in its own code page, is given them as UTF-16.

#include <string>
#include <vector>

#include "harness.h"

namespace {

using Terminal = ParvekTest;

const std::string NAME = "Pr\xC3\xA4sentation";  // Präsentation

TEST_F(Terminal, ShowsTheListingAndTheRefusalWithTheNamesIntact) {
    write_file(NAME + ".txt", pattern_bytes(12));
    run_result r = run_on_terminal({NAME + ".txt", "-v", "-5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, NAME + ".000\n" + NAME + ".001\n" + NAME + ".002\n" + NAME + ".003\n" +
                         "whole => 4 parts\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{NAME + ".000", NAME + ".001", NAME + ".002",
                                                   NAME + ".003", NAME + ".txt"}));

    r = run_on_terminal({NAME + ".txt", "-v", "-5"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "parvek: cannot overwrite file " + NAME + ".000\n");
}

TEST_F(Terminal, ShowsTheUsageAndTheComplaint) {
    run_result r = run_on_terminal({NAME + ".txt", "-x", "-5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, USAGE + ">> you may specify at most one size\n");

    r = run_on_terminal({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, HELP);
}

}  // namespace
