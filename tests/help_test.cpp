// --help and --version: the usage text and where the manual is, or the version, the copyright
// and the licence, on standard output, but only for a lone argument that names no file, so that
// a file or a set of that name is split or joined as before.

#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct help_case {
    const char* name;
    std::map<std::string, std::string> before;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::map<std::string, std::string> after;  // every file in the directory afterwards
};

void PrintTo(const help_case& c, std::ostream* os) {
    *os << c.name;
}

// The version this build is of, then LICENSE's copyright line and its first line, the licence's
// name.
std::string version_text() {
    std::ifstream license(PARVEK_LICENSE_FILE);
    std::string name;
    std::string line;
    std::getline(license, name);
    while (std::getline(license, line) && line.rfind("Copyright (c) ", 0) != 0) {
    }
    EXPECT_FALSE(name.empty() || line.empty()) << "no licence name or copyright line in LICENSE";
    return std::string("parvek ") + PARVEK_VERSION + "\n" + line + "\n" + name + "\n";
}

const std::string VERSION = version_text();

const std::string WHOLE = pattern_bytes(150000, 3);
const std::string PART_1 = WHOLE.substr(0, 100000);
const std::string PART_2 = WHOLE.substr(100000);

const help_case CASES[] = {
    {"help", {}, {"--help"}, 0, HELP, "", {}},
    {"version", {}, {"--version"}, 0, VERSION, "", {}},
    {"help beside other files", {{"data", "x"}}, {"--help"}, 0, HELP, "", {{"data", "x"}}},
    {"version beside a set",
     {{"data.000", "0\ndata\n"}},
     {"--version"},
     0,
     VERSION,
     "",
     {{"data.000", "0\ndata\n"}}},
    // A file of that name is split.
    {"file named help",
     {{"--help", WHOLE}},
     {"--help"},
     0,
     "",
     "",
     {{"--help", WHOLE},
      {"--help.000", "2\n--help\n"},
      {"--help.001", PART_1},
      {"--help.002", PART_2}}},
    {"file named version",
     {{"--version", WHOLE}},
     {"--version", "-v"},
     0,
     "--version.000\n--version.001\n--version.002\nwhole => 3 parts\n",
     "",
     {{"--version", WHOLE},
      {"--version.000", "2\n--version\n"},
      {"--version.001", PART_1},
      {"--version.002", PART_2}}},
    // A join's whole file does not exist yet: its set is joined, not the usage printed.
    {"set named help",
     {{"--help.000", "2\n--help\n"}, {"--help.001", PART_1}, {"--help.002", PART_2}},
     {"--help", "-"},
     0,
     "",
     "",
     {{"--help", WHOLE},
      {"--help.000", "2\n--help\n"},
      {"--help.001", PART_1},
      {"--help.002", PART_2}}},
    // With any other argument the line means what it meant before.
    {"help with an option", {}, {"--help", "-v"}, 3, "", "parvek: cannot open file --help\n", {}},
    {"version with a size",
     {},
     {"--version", "-5"},
     3,
     "",
     "parvek: cannot open file --version\n",
     {}},
    {"help misspelt", {}, {"--HELP"}, 3, "", "parvek: cannot open file --HELP\n", {}},
    {"single dash help", {}, {"-help"}, 3, "", "parvek: cannot open file -help\n", {}},
};

class Help : public ParvekTest, public testing::WithParamInterface<help_case> {};

TEST_P(Help, PrintsUsageOnlyWhereNoFileHasTheName) {
    const help_case& c = GetParam();
    for (const auto& [name, bytes] : c.before)
        write_file(name, bytes);
    run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.after)
        names.push_back(name);
    EXPECT_EQ(listing(), names);
    for (const auto& [name, bytes] : c.after) {
        EXPECT_TRUE(read_file(name) == bytes)
            << name << " holds " << read_file(name).size() << " bytes, not " << bytes.size();
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Help, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<help_case>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == ' ') c = '_';
                             }
                             return name;
                         });

using HelpOutput = ParvekTest;

TEST_F(HelpOutput, ThatCannotBeWrittenIsStatus5) {
    run_result r = run_redirected({"--help"}, {}, "/dev/full");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "parvek: cannot write to output file\n");
}

TEST_F(HelpOutput, VersionThatCannotBeWrittenIsStatus5) {
    run_result r = run_redirected({"--version"}, {}, "/dev/full");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "parvek: cannot write to output file\n");
}

// On Windows no file can be named "/?", and a lone one asks for help as Windows programs take
// it; elsewhere it is the file "?" at the root, which a run opens like any other.
TEST_F(HelpOutput, SlashQuestionMarkIsHelpOnWindowsAndAFileNameElsewhere) {
    run_result r = run({"/?"});
    if (windows_tool()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, HELP);
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "parvek: cannot open file /?\n");
    }
    // With another argument it is a file name on every system.
    r = run({"/?", "-v"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "parvek: cannot open file /?\n");
    EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(HelpOutput, DanglingLinkOfThatNameIsAFileAsBefore) {
    std::string reason = cannot_see_symbolic_links();
    if (!reason.empty()) GTEST_SKIP() << reason;
    ASSERT_EQ(::symlink("missing", path("--help").c_str()), 0);
    run_result r = run({"--help"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "parvek: cannot open file --help\n");
}

}  // namespace
