// The tool started with a standard descriptor closed, or with a standard output that cannot be
// written: no listing or message may land in a file of the set, and a lost listing is a
// failure, reported after the files themselves are complete.

#include <map>
#include <string>
#include <tuple>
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

}  // namespace
