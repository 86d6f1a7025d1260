// Names beyond ASCII reach a terminal as the characters they are: a Windows console, which
// would show UTF-8 bytes in its own code page, is given them as UTF-16. A progress line shows
// there and leaves nothing behind.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// With --progress, a split or a join on a terminal draws one line on standard error, of the bytes
// written so far, of the total and as a percentage where it is known, and the rate, and takes
// it off again before each line of the listing or a failure's message, and at the end: the
// screen then holds exactly what the same run leaves there without --progress, and the files
// are the same too.
struct progress_case {
    const char* name;
    std::vector<std::string> args;  // --progress is added
    int status;
    bool set_first;           // the set of data.bin is made first, to be joined
    const char* extra;        // a file made before the run, or ""
    const char* gone;         // a file of the set removed before the run, or ""
    bool total_known = true;  // false where the sizes of the parts are not all known ahead
};

void PrintTo(const progress_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string WHOLE = random_bytes((3 << 20) + 5, 41);

// The lines drawn: the text between carriage returns and newlines, control sequences taken out,
// that is the line of a meter.
std::vector<std::string> lines_drawn(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[i])))
                ++i;
            continue;
        }
        text += raw[i];
    }
    std::vector<std::string> lines;
    static const std::regex METER(
        R"(^[0-9]+(\.[0-9])? (B|KiB|MiB|GiB)( of [0-9]+\.[0-9] MiB \([0-9]+%\))?, )"
        R"([0-9]+(\.[0-9])? (B|KiB|MiB|GiB|TiB|PiB|EiB)/s *$)");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find_first_of("\r\n", start)) != std::string::npos;
         start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (std::regex_match(line, METER)) lines.push_back(line);
    }
    if (std::regex_match(text.substr(start), METER)) lines.push_back(text.substr(start));
    return lines;
}

// The bytes a line says are done, and its percentage (-1 where it has none).
std::pair<double, int> done_and_share(const std::string& line) {
    std::istringstream words(line);
    double value = 0;
    std::string unit;
    words >> value >> unit;
    double scale = unit == "KiB"   ? 1024.0
                   : unit == "MiB" ? 1048576.0
                   : unit == "GiB" ? 1073741824.0
                                   : 1;
    std::size_t open = line.find(" (");
    int share = open == std::string::npos ? -1 : std::stoi(line.substr(open + 2));
    return {value * scale, share};
}

class Progress : public Terminal, public testing::WithParamInterface<progress_case> {
  protected:
    void lay_out(const progress_case& c) {
        clear();
        write_file("data.bin", WHOLE);
        if (c.set_first) {
            ASSERT_EQ(run({"data.bin", "--sums"}).status, 0);
        }
        if (*c.extra != '\0') write_file(c.extra, "an older file");
        if (*c.gone != '\0') {
            ASSERT_TRUE(std::filesystem::remove(path(c.gone))) << c.gone;
        }
    }

    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> all;
        for (const std::string& name : listing())
            all[name] = read_file(name);
        return all;
    }
};

TEST_P(Progress, LeavesTheScreenAndTheFilesAsARunWithout) {
    const progress_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(lay_out(c));
    run_result plain = run_on_terminal(c.args);
    EXPECT_EQ(plain.status, c.status) << plain.out;
    std::map<std::string, std::string> plain_files = files();

    ASSERT_NO_FATAL_FAILURE(lay_out(c));
    std::vector<std::string> args = c.args;
    args.push_back("--progress");
    run_result shown = run_on_terminal(args);
    EXPECT_EQ(shown.status, c.status);
    EXPECT_EQ(shown.out, plain.out);
    EXPECT_TRUE(files() == plain_files) << "the files differ from those of a run without it";

    std::vector<std::string> lines = lines_drawn(shown.raw);
    ASSERT_FALSE(lines.empty()) << "no progress line drawn in: "
                                << testing::PrintToString(shown.raw);
    int last_share = c.total_known ? 0 : -1;
    for (const std::string& line : lines) {
        auto [done, share] = done_and_share(line);
        EXPECT_EQ(line.find(" of 3.0 MiB (") != std::string::npos, c.total_known) << line;
        EXPECT_GE(share, last_share) << line;
        EXPECT_LE(share, 100) << line;
        EXPECT_LE(done, static_cast<double>(WHOLE.size())) << line;
        last_share = share;
    }
    RecordProperty("drawn", testing::PrintToString(lines));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Progress,
    testing::Values(
        progress_case{"split", {"data.bin", "-v"}, 0, false, "", ""},
        progress_case{
            "split with sums", {"data.bin", "--sums", "-v", "--size=1M"}, 0, false, "", ""},
        progress_case{"split with sync", {"data.bin", "--sync", "-v"}, 0, false, "", ""},
        progress_case{"split of whole blocks", {"data.bin", "--size=64K"}, 0, false, "", ""},
        progress_case{"split over an older set", {"data.bin", "-o", "--sync"}, 0, true, "", ""},
        progress_case{
            "split stopped by a part that is there", {"data.bin", "-v"}, 2, false, "data.004", ""},
        progress_case{"join", {"data.out", "-", "-v"}, 0, true, "", ""},
        progress_case{"join with sync", {"data.out", "--sync", "-"}, 0, true, "", ""},
        progress_case{
            "join over an older whole", {"data.out", "-", "-o", "-v"}, 0, true, "data.out", ""},
        // A part that is not there leaves the total unknown.
        progress_case{"join of a set that lacks a part",
                      {"data.out", "-", "-v"},
                      3,
                      true,
                      "",
                      "data.017",
                      false}),
    [](const testing::TestParamInfo<progress_case>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// A pipe's length is known only at its end: the line says how much is done, and no total.
TEST_F(Terminal, ProgressOfAPipeHasNoTotal) {
    if (std::string reason = cannot_read_a_fifo(); !reason.empty()) GTEST_SKIP() << reason;
    ASSERT_EQ(::mkfifo(path("data").c_str(), 0600), 0);
    std::string fifo = path("data");
    std::thread writer([&] {
        int fd = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        for (std::size_t at = 0; at < WHOLE.size(); at += 65536) {
            std::size_t size = std::min<std::size_t>(65536, WHOLE.size() - at);
            if (::write(fd, WHOLE.data() + at, size) != static_cast<ssize_t>(size)) break;
        }
        ::close(fd);
    });
    run_result r = run_on_terminal({"data", "--progress", "-v"});
    writer.join();
    EXPECT_EQ(r.status, 0);
    std::string listed = "data.000\n";
    for (int n = 1; n <= 32; ++n)
        listed += member_name("data", n) + "\n";
    EXPECT_EQ(r.out, listed + "whole => 33 parts\n");
    std::vector<std::string> lines = lines_drawn(r.raw);
    ASSERT_FALSE(lines.empty()) << testing::PrintToString(r.raw);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(" of "), std::string::npos) << line;
}

// Where standard error is no terminal, nobody watches it: --progress writes nothing there.
TEST_F(Terminal, ProgressWritesNothingWhereNoTerminalShowsIt) {
    write_file("data.bin", WHOLE);
    run_result r = run({"data.bin", "--progress", "--size=1M", "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "data.000\ndata.001\ndata.002\ndata.003\ndata.004\nwhole => 5 parts\n");
    r = run({"data.out", "-", "--progress"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(read_file("data.out") == WHOLE);
}
