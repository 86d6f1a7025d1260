// The tool started with a standard descriptor closed, or with a standard output that cannot be
// written: no listing or message may land in a file of the set, and a lost listing is a
// failure, reported after the files themselves are complete. What stands in for a closed stream
// is no file of the run.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

// Runs the tool once for each pairing of a scenario with a way of starting it, in a directory
// filled from before, then compares exit status, both output streams and the complete directory
// with what is expected. A scenario states the outcome with healthy streams, and the test adjusts
// it from the streams row: lost output turns a success into status 5, while an earlier failure
// keeps its own status and message. The files expected afterwards do not depend on the streams.
struct scenario {
    const char* name;
    std::map<std::string, std::string> before;
    std::vector<std::string> args;
    int status;
    const char* message;  // standard error without its newline; empty on success
    const char* listing;
    std::map<std::string, std::string> after;  // every file in the directory afterwards
};

// The descriptors in closed are 0, 1 or 2. An empty out_file means standard output is not
// redirected; otherwise it names the file that receives it.
struct streams {
    const char* name;
    std::vector<int> closed;
    const char* out_file;
};

void PrintTo(const scenario& s, std::ostream* os) {
    *os << s.name;
}

void PrintTo(const streams& s, std::ostream* os) {
    *os << s.name;
}

// At the default part size this cuts into 100000, 100000 and 50000 bytes. It has to stay above
// SCENARIOS, whose rows use it while namespace-scope objects are initialized in order.
const std::string WHOLE = pattern_bytes(250000, 5);

// The count of 3 is fixed, so whole should need three parts. Exactly 200000 bytes still works and
// gives an empty data.003, which the leftover scenario replaces; fewer would make the last substr
// throw.
std::map<std::string, std::string> set_of(const std::string& whole) {
    return {{"data", whole},
            {"data.000", "3\ndata\n"},
            {"data.001", whole.substr(0, 100000)},
            {"data.002", whole.substr(100000, 100000)},
            {"data.003", whole.substr(200000)}};
}

// Taking the map by value leaves the caller's untouched, so these calls nest.
std::map<std::string, std::string> without(std::map<std::string, std::string> files,
                                           const std::string& name) {
    files.erase(name);
    return files;
}

std::map<std::string, std::string> with(std::map<std::string, std::string> files,
                                        const std::string& name, const std::string& bytes) {
    files[name] = bytes;
    return files;
}

const scenario SCENARIOS[] = {
    {"split",
     {{"data", WHOLE}},
     {"data", "-v"},
     0,
     "",
     "data.000\ndata.001\ndata.002\ndata.003\nwhole => 4 parts\n",
     set_of(WHOLE)},
    {"join",
     without(set_of(WHOLE), "data"),
     {"data", "-", "-v"},
     0,
     "",
     "4 parts => whole\ndata.000\ndata.001\ndata.002\ndata.003\n",
     set_of(WHOLE)},
    // Fails while the index is open and still empty.
    {"split onto a leftover part",
     {{"data", WHOLE.substr(0, 200000)}, {"data.003", "leftover"}},
     {"data", "-v"},
     2,
     "parvek: cannot overwrite file data.003",
     "data.000\ndata.001\ndata.002\n",
     with(with(without(set_of(WHOLE.substr(0, 200000)), "data.003"), "data.000", ""), "data.003",
          "leftover")},
    // Fails while the whole file is open and holds part 1.
    {"join with a missing part",
     without(without(set_of(WHOLE), "data"), "data.002"),
     {"data", "-", "-v"},
     3,
     "parvek: cannot open file data.002",
     "4 parts => whole\ndata.000\ndata.001\n",
     with(without(without(set_of(WHOLE), "data"), "data.002"), "data", WHOLE.substr(0, 100000))},
};

// A POSIX open returns the lowest free descriptor, so with 1 closed, a file of the set could
// become descriptor 1 and receive the listing. /dev/full opens normally but fails its writes for
// lack of space.
const streams STREAMS[] = {{"stdin_closed", {0}, ""},
                           {"stdout_closed", {1}, ""},
                           {"stderr_closed", {2}, ""},
                           {"all_three_closed", {0, 1, 2}, ""},
                           {"stdout_full", {}, "/dev/full"}};

class StandardStreams : public ParvekTest,
                        public testing::WithParamInterface<std::tuple<scenario, streams>> {};

TEST_P(StandardStreams, NothingLandsInAFileAndALostListingIsAFailure) {
    const auto& [s, how] = GetParam();
    if (how.closed.size() == 3) {
        std::string reason = cannot_close_all_standard_descriptors();
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
    for (const auto& [name, bytes] : s.before)
        write_file(name, bytes);
    run_result r = run_redirected(s.args, how.closed, how.out_file);

    bool out_lost = how.out_file[0] != '\0';
    bool err_lost = false;
    for (int fd : how.closed) {
        out_lost = out_lost || fd == 1;
        err_lost = err_lost || fd == 2;
    }
    // With stdout_closed, "split" goes from 0 to 5, but "join with a missing part" stays at 3.
    int status = s.status == 0 && out_lost ? 5 : s.status;
    std::string message = status == 5 ? "parvek: cannot write to output file" : s.message;
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, err_lost || message.empty() ? "" : message + "\n");
    EXPECT_EQ(r.out, out_lost ? "" : s.listing);

    // A std::map iterates in key order, so these names are already sorted for the comparison with
    // listing().
    std::vector<std::string> names;
    for (const auto& [name, bytes] : s.after)
        names.push_back(name);
    EXPECT_EQ(listing(), names);
    for (const auto& [name, bytes] : s.after) {
        // Comparing to a bool and printing sizes keeps a mismatch from dumping up to 250000 bytes.
        EXPECT_TRUE(read_file(name) == bytes)
            << name << " holds " << read_file(name).size() << " bytes, not " << bytes.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, StandardStreams,
                         testing::Combine(testing::ValuesIn(SCENARIOS), testing::ValuesIn(STREAMS)),
                         [](const testing::TestParamInfo<StandardStreams::ParamType>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so a
                             // pair becomes, for example, join_with_a_missing_part_stdout_full.
                             std::string name = std::get<0>(info.param).name;
                             name += std::string("_") + std::get<1>(info.param).name;
                             for (char& c : name) {
                                 if (c == ' ') c = '_';
                             }
                             return name;
                         });

// A file of the run that leads to a closed standard stream (a link to /dev/stdin) would reach
// what stands in for it: a split of it would cut an empty whole, a join read an empty part or
// write its bytes nowhere, each with status 0. Such a file cannot be opened, before a byte of
// it is read or written; the null device itself is still a file the user may name.
struct stand_in_case {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::string>> links;  // {name, target}
    std::vector<int> closed;
    std::vector<std::string> args;
    int status;
    std::string err;
    found_entries changed = {};  // entries that differ afterwards, or are new
    bool sums = false;           // a sums file of the set and its whole is laid out first
};

void PrintTo(const stand_in_case& c, std::ostream* os) {
    *os << c.name;
}

class StandIns : public ParvekTest, public testing::WithParamInterface<stand_in_case> {};

TEST_P(StandIns, AreNoFileOfTheRun) {
    if (std::string reason = cannot_see_symbolic_links(); !reason.empty()) GTEST_SKIP() << reason;
    const stand_in_case& c = GetParam();
    for (const auto& [name, bytes] : c.files) {
        write_file(name, bytes);
        ASSERT_EQ(::chmod(path(name).c_str(), 0644), 0);
    }
    if (c.sums) {
        run_result made = run_program({"sh", "-c", "sha256sum data.00? data > data.sha256"});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(::chmod(path("data.sha256").c_str(), 0644), 0);
    }
    for (const auto& [name, target] : c.links) {
        ::unlink(path(name).c_str());
        ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << name;
    }
    found_entries want = entries();
    for (const auto& [name, entry] : c.changed)
        want[name] = entry;
    run_options options;
    options.closed = c.closed;
    options.umask = 022;
    run_result r = run_with(c.args, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(), want);
}

std::string cannot_open(const std::string& name) {
    return "parvek: cannot open file " + name + "\n";
}

found_entry regular(const std::string& bytes, unsigned mode) {
    return found_entry{found_entry::regular, bytes, mode};
}

const std::map<std::string, std::string> SET = without(set_of(WHOLE), "data");

INSTANTIATE_TEST_SUITE_P(
    Closed, StandIns,
    testing::Values(
        stand_in_case{"a split of a link to standard input",
                      {},
                      {{"data", "/dev/stdin"}},
                      {0},
                      {"data"},
                      3,
                      cannot_open("data")},
        stand_in_case{"a split with -o of a link to standard input, over an older set",
                      SET,
                      {{"data", "/dev/stdin"}},
                      {0},
                      {"data", "-o"},
                      3,
                      cannot_open("data")},
        stand_in_case{"a split of a link to standard output, with -v",
                      {},
                      {{"data", "/dev/stdout"}},
                      {1},
                      {"data", "-v"},
                      3,
                      cannot_open("data")},
        stand_in_case{"a split of a link to standard error",
                      {},
                      {{"data", "/dev/stderr"}},
                      {2},
                      {"data"},
                      3,
                      ""},
        stand_in_case{"a join with -o into a link to standard output",
                      SET,
                      {{"data", "/dev/stdout"}},
                      {1},
                      {"data", "-", "-o"},
                      3,
                      cannot_open("data")},
        stand_in_case{"a join with -o into a link to standard error",
                      SET,
                      {{"data", "/dev/stderr"}},
                      {2},
                      {"data", "-", "-o"},
                      3,
                      ""},
        stand_in_case{"a join of a part that links to standard input",
                      SET,
                      {{"data.002", "/dev/stdin"}},
                      {0},
                      {"data", "-"},
                      3,
                      cannot_open("data.002"),
                      {{"data", regular(WHOLE.substr(0, 100000), 0600)}}},
        stand_in_case{"a join of an index that links to standard input",
                      SET,
                      {{"data.000", "/dev/stdin"}},
                      {0},
                      {"data", "-"},
                      3,
                      cannot_open("data.000"),
                      {{"data", regular("", 0600)}}},
        // The user's own null device is written as asked: the sums are checked, nothing kept.
        stand_in_case{"a join with -o and --sums into a link to the null device",
                      set_of(WHOLE),
                      {{"data", "/dev/null"}},
                      {1},
                      {"data", "-", "-o", "--sums"},
                      0,
                      "",
                      {},
                      true},
        stand_in_case{"a join with -o and --sums into a link to the null device, all closed",
                      set_of(WHOLE),
                      {{"data", "/dev/null"}},
                      {0, 1, 2},
                      {"data", "-", "-o", "--sums"},
                      0,
                      "",
                      {},
                      true}),
    [](const testing::TestParamInfo<stand_in_case>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

}  // namespace
