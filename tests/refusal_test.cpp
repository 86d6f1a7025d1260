// A run that cannot finish destroys nothing: where the failure can be known before a file is
// emptied or created, nothing is; a listing nobody reads or a file size limit ends the run with
// its status instead of killing it halfway; and the set's own files are never reached through a
// link, never a device, and never more readable than the file they come from.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// What a directory holds before a run; each step gives a new layout.
struct layout {
    files regular;
    std::vector<std::pair<std::string, std::string>> symlinks;    // {link, target}
    std::vector<std::pair<std::string, std::string>> hard_links;  // {new name, existing file}
    std::vector<std::string> directories;
    std::vector<std::string> fifos;
    std::vector<std::string> sockets;
    // Modes and owners (users of the harness), by name; "." is the directory itself.
    std::map<std::string, unsigned> modes = {};
    std::map<std::string, int> owners = {};

    layout with(const files& more) const {
        layout l = *this;
        l.regular = merged(l.regular, more);
        return l;
    }
    layout without(const std::string& name) const {
        layout l = *this;
        l.regular.erase(name);
        return l;
    }
    layout link(const std::string& name, const std::string& target) const {
        layout l = without(name);
        l.symlinks.push_back({name, target});
        return l;
    }
    layout hard_link(const std::string& name, const std::string& target) const {
        layout l = without(name);
        l.hard_links.push_back({name, target});
        return l;
    }
    layout directory(const std::string& name) const {
        layout l = without(name);
        l.directories.push_back(name);
        return l;
    }
    layout fifo(const std::string& name) const {
        layout l = without(name);
        l.fifos.push_back(name);
        return l;
    }
    layout socket(const std::string& name) const {
        layout l = without(name);
        l.sockets.push_back(name);
        return l;
    }
    layout mode(const std::string& name, unsigned bits) const {
        layout l = *this;
        l.modes[name] = bits;
        return l;
    }
    layout owned(const std::string& name, int user) const {
        layout l = *this;
        l.owners[name] = user;
        return l;
    }
    // Everything laid out, and the directory, belongs to user.
    layout all_owned(int user) const {
        layout l = owned(".", user);
        for (const auto& [name, bytes] : regular)
            l.owners[name] = user;
        for (const auto& [name, target] : symlinks)
            l.owners[name] = user;
        for (const std::string& d : directories)
            l.owners[d] = user;
        return l;
    }
};

layout of(const files& regular) {
    return layout{regular, {}, {}, {}, {}, {}};
}

// A layout, the run, and what it must leave.
struct scene {
    const char* name;
    layout before;
    std::vector<std::string> args;
    int status;
    std::string err;
    // Only a tool that tells a symbolic link from its target can pass.
    bool needs_links_seen = false;
    files changed = {};  // regular files that hold other bytes afterwards, or are new
    int user = -1;       // the user the tool runs as; negative: the test's own
    std::map<std::string, unsigned> modes_after = {};
};

void PrintTo(const scene& s, std::ostream* os) {
    *os << s.name;
}

class Scenes : public ParvekTest, public testing::WithParamInterface<scene> {};

// A test name from a case's description: its letters and digits, the rest as '_'.
template <typename Case>
std::string named(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Every name afterwards is one the scene laid out or changed; each link still leads where it
// did, and each file, whatever name reaches it, holds what it held or what changed says.
TEST_P(Scenes, FailBeforeTouchingWhatTheyCannotFinish) {
    const scene& s = GetParam();
    const layout& l = s.before;
    if (s.needs_links_seen && !cannot_see_symbolic_links().empty()) {
        GTEST_SKIP() << cannot_see_symbolic_links();
    }
    if (s.user >= 0 || !l.owners.empty() || !l.modes.empty() || !s.modes_after.empty()) {
        if (std::string reason = cannot_run_as_other_users(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
    for (const std::string& d : l.directories)
        ASSERT_TRUE(fs::create_directories(path(d))) << d;
    for (const auto& [name, bytes] : l.regular)
        write_file(name, bytes);
    for (const auto& [link, target] : l.symlinks)
        ASSERT_EQ(::symlink(target.c_str(), path(link).c_str()), 0) << link;
    for (const auto& [name, target] : l.hard_links)
        ASSERT_EQ(::link(path(target).c_str(), path(name).c_str()), 0) << name;
    for (const std::string& f : l.fifos)
        ASSERT_EQ(::mkfifo(path(f).c_str(), 0644), 0) << f;
    for (const std::string& name : l.sockets) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string where = path(name);
        ASSERT_LT(where.size(), sizeof address.sun_path) << where;
        where.copy(address.sun_path, where.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << name;
        ::close(fd);
    }
    for (const auto& [name, bits] : l.modes)
        ASSERT_EQ(::chmod(path(name).c_str(), bits), 0) << name;
    for (const auto& [name, user] : l.owners)
        ASSERT_EQ(::lchown(path(name).c_str(), user, user), 0) << name;

    run_options options;
    options.user = s.user;
    // A tool that read a device as a part would write until the disk is full.
    if (has_no_file_size_limit().empty()) options.file_size_limit = 64 << 20;
    run_result r = run_with(s.args, options);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.err, s.err);
    EXPECT_EQ(r.out, "");

    files after = merged(l.regular, s.changed);
    for (const auto& [name, target] : l.hard_links) {
        if (!s.changed.count(name)) after[name] = after.at(target);
    }
    std::vector<std::string> names;
    for (const auto& [name, bytes] : after)
        names.push_back(name);
    for (const auto& [link, target] : l.symlinks)
        names.push_back(link);
    for (const std::string& d : l.directories)
        names.push_back(d + "/");
    for (const std::string& f : l.fifos)
        names.push_back(f);
    for (const std::string& name : l.sockets)
        names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(), names);
    for (const auto& [name, bytes] : after) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path(name)))) << name;
        EXPECT_TRUE(read_file(name) == bytes)
            << name << " holds " << read_file(name).size() << " bytes, not " << bytes.size();
    }
    for (const auto& [link, target] : l.symlinks) {
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(path(link), error).string(), target) << link;
    }
    for (const auto& [name, mode] : s.modes_after) {
        struct stat status;
        ASSERT_EQ(::lstat(path(name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777, mode)
            << name << " is " << std::oct << (status.st_mode & 07777);
    }
}

std::string refused(const std::string& name) {
    return "parvek: cannot overwrite file " + name + "\n";
}

std::string cannot_open(const std::string& name) {
    return "parvek: cannot open file " + name + "\n";
}

const std::string TOO_MANY = "parvek: cannot generate more filenames\n";

// A join with -o replaces the whole file only when every part up to the count is a regular file
// that it can open for reading; a FIFO part, whose bytes are unknown until read, is refused
// without being opened, so it blocks nothing.
const std::string OLD_WHOLE = "the older whole file\n";
const layout JOINABLE = of(
    {{"w", OLD_WHOLE}, {"w.000", "3\nw\n"}, {"w.001", "aaa"}, {"w.002", "bbb"}, {"w.003", "ccc"}});
const std::vector<std::string> JOIN_O{"w", "-", "-o"};

layout nine_hundred_ninety_nine_parts() {
    files set{{"w", OLD_WHOLE}, {"w.000", "1000\nw\n"}};
    for (int n = 1; n <= 999; ++n)
        set[member_name("w", n)] = std::to_string(n);
    return of(set);
}

INSTANTIATE_TEST_SUITE_P(
    JoinWithOverwrite, Scenes,
    testing::Values(scene{"all parts there: the older whole is replaced",
                          JOINABLE,
                          JOIN_O,
                          0,
                          "",
                          false,
                          {{"w", "aaabbbccc"}}},
                    scene{"the count names a missing part", JOINABLE.without("w.003"), JOIN_O, 3,
                          cannot_open("w.003")},
                    scene{"a part is a dangling link", JOINABLE.link("w.002", "gone"), JOIN_O, 3,
                          cannot_open("w.002")},
                    scene{"a part is a directory", JOINABLE.directory("w.002"), JOIN_O, 3,
                          cannot_open("w.002")},
                    scene{"a FIFO part is refused without blocking",
                          JOINABLE.fifo("w.001").without("w.003"), JOIN_O, 3, cannot_open("w.001")},
                    scene{"a part is the whole file", JOINABLE.hard_link("w.002", "w"), JOIN_O, 2,
                          refused("w")},
                    scene{"a count past 999", nine_hundred_ninety_nine_parts(), JOIN_O, 8,
                          TOO_MANY}),
    named<scene>);

// A part is a regular file: a device has no end or no bytes, and a socket none to read. With
// -o it is refused before the older whole file is emptied; without, when the join reaches it,
// after the parts before it.
const layout JOINABLE_SET = JOINABLE.without("w");
const std::vector<std::string> JOIN{"w", "-"};
const files FIRST_PART_JOINED{{"w", "aaa"}};

INSTANTIATE_TEST_SUITE_P(
    PartKinds, Scenes,
    testing::Values(scene{"with -o, a part links to the null device",
                          JOINABLE.link("w.002", "/dev/null"), JOIN_O, 3, cannot_open("w.002")},
                    scene{"with -o, a part links to the zero device",
                          JOINABLE.link("w.002", "/dev/zero"), JOIN_O, 3, cannot_open("w.002")},
                    scene{"with -o, a part is a socket", JOINABLE.socket("w.002"), JOIN_O, 3,
                          cannot_open("w.002")},
                    scene{"a part links to the null device",
                          JOINABLE_SET.link("w.002", "/dev/null"), JOIN, 3, cannot_open("w.002"),
                          false, FIRST_PART_JOINED},
                    scene{"a part links to the zero device",
                          JOINABLE_SET.link("w.002", "/dev/zero"), JOIN, 3, cannot_open("w.002"),
                          false, FIRST_PART_JOINED},
                    scene{"a part is a socket", JOINABLE_SET.socket("w.002"), JOIN, 3,
                          cannot_open("w.002"), false, FIRST_PART_JOINED}),
    named<scene>);

// A regular whole file's size tells at the start whether 999 parts hold it.
const std::string THOUSAND = pattern_bytes(1000, 1);
const std::string BIG = pattern_bytes(250000, 3);

INSTANTIATE_TEST_SUITE_P(
    TooManyParts, Scenes,
    testing::Values(
        scene{"one byte more than 999 full parts",
              of({{"d", THOUSAND}}),
              {"d", "-1", "-v"},
              8,
              TOO_MANY},
        scene{"one byte more, over an older set",
              of({{"d", THOUSAND}, {"d.000", "2\nd\n"}, {"d.001", "old 1"}, {"d.002", "old 2"}}),
              {"d", "-1", "-o"},
              8,
              TOO_MANY},
        scene{"999 full parts over an older set",
              of(set_of("d", "d", THOUSAND.substr(0, 999), 1)).with({{"d", THOUSAND.substr(1)}}),
              {"d", "-1", "-o"},
              0,
              "",
              false,
              set_of("d", "d", THOUSAND.substr(1), 1)}),
    named<scene>);

// A split with -o looks at every name it will write before it empties any: the index and the
// parts the whole file's size needs, the empty last one included.
const std::string WHOLE = pattern_bytes(250, 2);
const layout OLD_SET = of({{"data.bin", WHOLE},
                           {"data.000", "3\nold.bin\n"},
                           {"data.001", "old 1"},
                           {"data.002", "old 2"},
                           {"data.003", "old 3"}});
const layout ELSEWHERE = OLD_SET.directory("elsewhere").with({{"elsewhere/x.txt", "not a part"}});
const std::vector<std::string> SPLIT_O{"data.bin", "-o", "-100"};

INSTANTIATE_TEST_SUITE_P(
    SplitWithOverwrite, Scenes,
    testing::Values(
        scene{"a part is a hard link to the whole file", OLD_SET.hard_link("data.002", "data.bin"),
              SPLIT_O, 2, refused("data.002")},
        scene{"the index is a symbolic link to the whole file",
              OLD_SET.link("data.000", "data.bin"), SPLIT_O, 2, refused("data.000")},
        scene{"two parts are one file", OLD_SET.hard_link("data.002", "data.001"), SPLIT_O, 2,
              refused("data.002")},
        scene{"a part is the index", OLD_SET.hard_link("data.003", "data.000"), SPLIT_O, 2,
              refused("data.003")},
        scene{"a part links to a file elsewhere", ELSEWHERE.link("data.002", "elsewhere/x.txt"),
              SPLIT_O, 2, refused("data.002"), true},
        scene{"a part is a dangling link", ELSEWHERE.link("data.002", "elsewhere/new.txt"), SPLIT_O,
              2, refused("data.002"), true},
        scene{"the empty last part of a whole number of parts is a link",
              ELSEWHERE.link("data.003", "elsewhere/x.txt").with({{"data.bin", WHOLE.substr(50)}}),
              SPLIT_O, 2, refused("data.003"), true},
        scene{"a part is a directory", OLD_SET.directory("data.002"), SPLIT_O, 3,
              cannot_open("data.002")},
        scene{"a part is a FIFO", OLD_SET.fifo("data.002"), SPLIT_O, 3, cannot_open("data.002")},
        scene{"a whole of unknown size over a set without its index, a link at part 2",
              of({{"z.001", "old\n"}}).link("z.in", "/dev/zero").link("z.002", "elsewhere"),
              {"z.in", "-o", "-3"},
              2,
              refused("z.002"),
              true},
        scene{"a link past the last part is left alone",
              ELSEWHERE.link("data.004", "elsewhere/x.txt"), SPLIT_O, 0, "", false,
              set_of("data", "data.bin", WHOLE, 100)}),
    named<scene>);

// What an ordinary user cannot open is known before anything is emptied: a part it cannot read,
// an older member it cannot write, a directory where it cannot add the names a set needs. In a
// directory that everyone may write to but only owners may clean (sticky, like /tmp), a file
// of someone else's is a trap, unless it is the directory owner's; and a member another user
// owns cannot be made as private as the whole file, so it is refused rather than left readable.
const layout MINE = OLD_SET.all_owned(OTHER_USER);
const files NEW_SET = merged(set_of("data", "data.bin", WHOLE, 100), {});

layout in_tmp(layout l, int tmp_owner) {
    return l.owned(".", tmp_owner).mode(".", 01777);
}

INSTANTIATE_TEST_SUITE_P(
    Users, Scenes,
    testing::Values(
        scene{"with -o, a part the user cannot read",
              JOINABLE.all_owned(OTHER_USER).mode("w.003", 0),
              JOIN_O,
              3,
              cannot_open("w.003"),
              false,
              {},
              OTHER_USER},
        scene{"with -o, an older part that is read-only",
              MINE.mode("data.002", 0444),
              SPLIT_O,
              3,
              cannot_open("data.002"),
              false,
              {},
              OTHER_USER},
        scene{"with -o, a read-only directory and new names needed",
              MINE.mode(".", 0555),
              {"data.bin", "-o", "-60"},
              3,
              cannot_open("data.004"),
              false,
              {},
              OTHER_USER},
        scene{"with -o, another user's file in a shared sticky directory",
              in_tmp(OLD_SET.all_owned(THIRD_USER).owned("data.003", OTHER_USER), 0)
                  .mode("data.003", 0666)
                  .mode("data.bin", 0600),
              SPLIT_O,
              2,
              refused("data.003"),
              false,
              {},
              THIRD_USER,
              {{"data.000", 0644}, {"data.003", 0666}}},
        scene{"with -o, the sticky directory owner's file is trusted",
              in_tmp(OLD_SET.all_owned(THIRD_USER).owned("data.002", OTHER_USER), OTHER_USER)
                  .mode("data.002", 0666)
                  .mode("data.bin", 0666),
              SPLIT_O,
              0,
              "",
              false,
              NEW_SET,
              THIRD_USER,
              {{"data.002", 0666}}},
        scene{"with -o, another user's member that would stay more readable",
              OLD_SET.all_owned(THIRD_USER)
                  .owned("data.002", OTHER_USER)
                  .mode("data.002", 0666)
                  .mode("data.bin", 0600)
                  .mode(".", 0777),
              SPLIT_O,
              2,
              refused("data.002"),
              false,
              {},
              THIRD_USER,
              {{"data.000", 0644}, {"data.002", 0666}}},
        scene{"with -o, another user's whole file in a shared sticky directory",
              in_tmp(JOINABLE.all_owned(THIRD_USER).owned("w", OTHER_USER), 0).mode("w", 0666),
              JOIN_O,
              2,
              refused("w"),
              false,
              {},
              THIRD_USER},
        scene{"with -o, another user's link as the whole file in a shared sticky directory",
              in_tmp(JOINABLE.with({{"mine", "the user's own file\n"}})
                         .link("w", "mine")
                         .all_owned(THIRD_USER)
                         .owned("w", OTHER_USER),
                     0),
              JOIN_O,
              2,
              refused("w"),
              true,
              {},
              THIRD_USER},
        scene{"with -o, the user's own link as the whole file in a shared sticky directory",
              in_tmp(JOINABLE.with({{"mine", "the user's own file\n"}})
                         .link("w", "mine")
                         .all_owned(THIRD_USER),
                     0),
              JOIN_O,
              0,
              "",
              true,
              {{"mine", "aaabbbccc"}},
              THIRD_USER}),
    named<scene>);

// The sums file is a file of the run like the index: a split with --sums looks at its name with
// the others, and with -o gives it every check a member gets; a join reads only a regular file
// as sums, never the whole. A split with -o but without --sums removes a sums file that names the
// set's index, and finds out before anything changes whether it may. Nothing changes in any of
// these.
const std::string STALE_SUMS = std::string(64, '0') + "  data.000\n";
const layout WITH_SUMS = OLD_SET.with({{"data.sha256", STALE_SUMS}});
const std::vector<std::string> SPLIT_O_SUMS{"data.bin", "-o", "-100", "--sums"};

INSTANTIATE_TEST_SUITE_P(
    Sums, Scenes,
    testing::Values(
        scene{"without -o, a sums file is there",
              of({{"data.bin", WHOLE}, {"data.sha256", "mine\n"}}),
              {"data.bin", "--sums", "-v"},
              2,
              refused("data.sha256")},
        scene{"without -o, the index and a sums file are there",
              of({{"data.bin", WHOLE}, {"data.000", "old\n"}, {"data.sha256", "mine\n"}}),
              {"data.bin", "--sums"},
              2,
              refused("data.000")},
        scene{"the whole named like its sums file",
              of({{"data.sha256", WHOLE}}),
              {"data.sha256", "--sums", "-o"},
              2,
              refused("data.sha256")},
        scene{"the sums file is a symbolic link", ELSEWHERE.link("data.sha256", "elsewhere/x.txt"),
              SPLIT_O_SUMS, 2, refused("data.sha256"), true},
        scene{"the sums file is a hard link to the whole file",
              OLD_SET.hard_link("data.sha256", "data.bin"), SPLIT_O_SUMS, 2,
              refused("data.sha256")},
        scene{"the sums file is a hard link to the index",
              WITH_SUMS.hard_link("data.sha256", "data.000"), SPLIT_O_SUMS, 2,
              refused("data.sha256")},
        scene{"a part is a hard link to the sums file",
              WITH_SUMS.hard_link("data.002", "data.sha256"), SPLIT_O_SUMS, 2, refused("data.002")},
        scene{"the sums file is a directory", OLD_SET.directory("data.sha256"), SPLIT_O_SUMS, 3,
              cannot_open("data.sha256")},
        scene{"the sums file is a FIFO", OLD_SET.fifo("data.sha256"), SPLIT_O_SUMS, 3,
              cannot_open("data.sha256")},
        scene{"a read-only directory and a new sums file needed",
              MINE.mode(".", 0555),
              SPLIT_O_SUMS,
              3,
              cannot_open("data.sha256"),
              false,
              {},
              OTHER_USER},
        scene{"another user's sums file in a shared sticky directory",
              in_tmp(WITH_SUMS.all_owned(THIRD_USER).owned("data.sha256", OTHER_USER), 0)
                  .mode("data.sha256", 0666),
              SPLIT_O_SUMS,
              2,
              refused("data.sha256"),
              false,
              {},
              THIRD_USER},
        scene{"without --sums, another user's stale sums file in a shared sticky directory",
              in_tmp(WITH_SUMS.all_owned(THIRD_USER).owned("data.sha256", OTHER_USER), 0)
                  .mode("data.sha256", 0644),
              SPLIT_O,
              2,
              refused("data.sha256"),
              false,
              {},
              THIRD_USER},
        // Trusted, as the directory owner's, but the kernel lets only its owner or the
        // directory's remove it.
        scene{"without --sums, the sticky directory owner's stale sums file",
              in_tmp(WITH_SUMS.all_owned(THIRD_USER).owned("data.sha256", OTHER_USER), OTHER_USER)
                  .mode("data.sha256", 0644),
              SPLIT_O,
              2,
              refused("data.sha256"),
              false,
              {},
              THIRD_USER},
        scene{"without --sums, a stale sums file in a read-only directory",
              MINE.with({{"data.sha256", STALE_SUMS}}).mode(".", 0555),
              SPLIT_O,
              3,
              cannot_open("data.sha256"),
              false,
              {},
              OTHER_USER},
        scene{"a join's sums file is a directory", JOINABLE.directory("w.sha256"), JOIN_O, 3,
              cannot_open("w.sha256")},
        scene{"a join's sums file is a FIFO, refused without blocking", JOINABLE.fifo("w.sha256"),
              JOIN_O, 3, cannot_open("w.sha256")},
        scene{"a join's sums file is the whole file", JOINABLE.hard_link("w.sha256", "w"), JOIN_O,
              2, refused("w")},
        scene{"a join with --sums and no sums file",
              JOINABLE,
              {"w", "-", "-o", "--sums"},
              3,
              cannot_open("w.sha256")},
        scene{"a join's sums file the user cannot read",
              JOINABLE.with({{"w.sha256", "unread\n"}}).all_owned(OTHER_USER).mode("w.sha256", 0),
              JOIN_O,
              3,
              cannot_open("w.sha256"),
              false,
              {},
              OTHER_USER}),
    named<scene>);

// A split with -o but without --sums removes the stale sums file of the set it replaces once
// every other check has passed and before it creates or empties anything, since only trying
// tells whether the system lets it go: where it does not, the run ends there, with nothing
// changed, instead of leaving a new set beside a sums file that fails its next join.
struct stale_case {
    const char* name;
    const char* file_attribute;       // chattr's for the sums file, or ""
    const char* directory_attribute;  // chattr's for the directory, or ""
    unsigned mode;                    // of the sums file: read-only is an attribute on Windows
    bool posix_removes;
    bool windows_removes;
};

void PrintTo(const stale_case& c, std::ostream* os) {
    *os << c.name;
}

class StaleSums : public ParvekTest, public testing::WithParamInterface<stale_case> {
  protected:
    // chattr on name, or why it cannot be done here.
    std::string attribute(const std::string& change, const std::string& name) {
        run_result r = run_program({"chattr", change, name});
        if (r.status == 0) {
            // Taken off again before the directory is removed, which it would stop.
            set_.push_back({"-" + change.substr(1), name});
            return "";
        }
        return "chattr " + change +
               " is refused here (it needs root and a filesystem that keeps "
               "the attribute): " +
               r.err;
    }
    void TearDown() override {
        for (const auto& [undo, name] : set_)
            run_program({"chattr", undo, name});
        ParvekTest::TearDown();
    }

  private:
    std::vector<std::pair<std::string, std::string>> set_;
};

TEST_P(StaleSums, ThatTheSystemWillNotRemoveStopTheSplitBeforeAnythingChanges) {
    const stale_case& c = GetParam();
    // The files laid out, and those the split makes of them, are 0644.
    ::umask(022);
    files before = merged(WITH_SUMS.regular, {});
    for (const auto& [name, bytes] : before)
        write_file(name, bytes);
    ASSERT_EQ(::chmod(path("data.sha256").c_str(), c.mode), 0);
    if (*c.file_attribute != '\0') {
        if (std::string why = attribute(c.file_attribute, path("data.sha256")); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    if (*c.directory_attribute != '\0') {
        if (std::string why = attribute(c.directory_attribute, dir()); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    run_result r = run(SPLIT_O);
    bool removes = windows_tool() ? c.windows_removes : c.posix_removes;
    EXPECT_EQ(r.status, removes ? 0 : 3);
    EXPECT_EQ(r.err, removes ? "" : cannot_open("data.sha256"));
    EXPECT_EQ(r.out, "");
    files after = removes ? merged(without(before, "data.sha256"), NEW_SET) : before;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : after) {
        names.push_back(name);
        EXPECT_TRUE(read_file(name) == bytes) << name << " holds " << read_file(name).size();
        if (!has_no_permission_bits().empty()) continue;
        struct stat status;
        ASSERT_EQ(::stat(path(name).c_str(), &status), 0) << name;
        unsigned mode = name == "data.sha256" ? c.mode : 0644;
        EXPECT_EQ(status.st_mode & 07777, mode) << name << " is " << std::oct << status.st_mode;
    }
    EXPECT_EQ(listing(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Removal, StaleSums,
    testing::Values(stale_case{"an immutable sums file", "+i", "", 0644, false, false},
                    stale_case{"an append-only directory", "", "+a", 0644, false, false},
                    // POSIX asks only the directory; Windows keeps a read-only file.
                    stale_case{"a read-only sums file", "", "", 0444, true, false}),
    named<stale_case>);

// An input that is a directory cannot be opened, on every system; a join without -o still
// creates its whole file first.
INSTANTIATE_TEST_SUITE_P(
    Directories, Scenes,
    testing::Values(
        scene{"the whole file of a split",
              of({}).directory("backup.2024"),
              {"backup.2024", "-v"},
              3,
              cannot_open("backup.2024")},
        scene{"the whole file of a split over an older set",
              of({{"backup.000", "1\nbackup.2024\n"}, {"backup.001", "old"}})
                  .directory("backup.2024"),
              {"backup.2024", "-o"},
              3,
              cannot_open("backup.2024")},
        scene{"the index of a join",
              of({{"w.001", "ab"}}).directory("w.000"),
              {"w", "-"},
              3,
              cannot_open("w.000"),
              false,
              {{"w", ""}}},
        scene{"the index of a join over an older whole",
              of({{"w", OLD_WHOLE}, {"w.001", "ab"}}).directory("w.000"), JOIN_O, 3,
              cannot_open("w.000")},
        scene{"a part of a join",
              of({{"w.000", "3\nw\n"}, {"w.001", "ab"}, {"w.003", "ef"}}).directory("w.002"),
              {"w", "-"},
              3,
              cannot_open("w.002"),
              false,
              {{"w", "ab"}}}),
    named<scene>);

TEST_F(ParvekTest, DefaultSizeSplitOfMoreThan999PartsCreatesNothing) {
    // 99,900,000 bytes fill 999 default parts; sparse, so the refusal costs no disk.
    write_file("big.iso", "");
    fs::resize_file(path("big.iso"), 99900001);
    run_result r = run({"big.iso", "-v"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "parvek: cannot generate more filenames\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(), std::vector<std::string>{"big.iso"});
}

// Writes bytes into the FIFO at name once a reader has opened it, on a thread of its own; the
// reader may leave without reading. Gives up after a minute if no reader comes.
std::thread feed_fifo(const std::string& name, const std::string& bytes) {
    return std::thread([name, bytes] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int fd = -1;
        while ((fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
}

class PipeWhole : public ParvekTest {
  protected:
    void SetUp() override {
        ParvekTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The reader may go before the feeder has written all.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(::mkfifo(path("d").c_str(), 0644), 0);
    }
};

// A pipe's length is known only at its end: its split fails there, as it always has.
TEST_F(PipeWhole, NeedingMoreThan999PartsFailsWhenItGetsThere) {
    if (std::string reason = cannot_read_a_fifo(); !reason.empty()) GTEST_SKIP() << reason;
    std::thread feeder = feed_fifo(path("d"), THOUSAND);
    run_result r = run({"d", "-1"});
    feeder.join();
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "parvek: cannot generate more filenames\n");
    files left = without(set_of("d", "d", THOUSAND.substr(0, 999), 1), "d.000");
    std::vector<std::string> names{"d", "d.000"};
    for (const auto& [name, bytes] : left) {
        names.push_back(name);
        ASSERT_EQ(read_file(name), bytes) << name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(), names);
    EXPECT_EQ(read_file("d.000"), "");
}

// Without a size to go by, a split with -o checks every member up to the first name not there.
TEST_F(PipeWhole, WithOverwriteChecksTheOlderSetBeforeReading) {
    if (std::string reason = cannot_see_symbolic_links(); !reason.empty()) GTEST_SKIP() << reason;
    write_file("d.000", "2\nd\n");
    write_file("d.001", "old 1");
    write_file("elsewhere.txt", "not a part\n");
    ASSERT_EQ(::symlink("elsewhere.txt", path("d.002").c_str()), 0);
    std::thread feeder = feed_fifo(path("d"), THOUSAND);
    run_result r = run({"d", "-o", "-100"});
    feeder.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "parvek: cannot overwrite file d.002\n");
    EXPECT_EQ(read_file("d.000"), "2\nd\n");
    EXPECT_EQ(read_file("d.001"), "old 1");
    EXPECT_EQ(read_file("elsewhere.txt"), "not a part\n");
}

// The check before anything is emptied cannot see a link planted after it; the open of each
// member does not follow one either. The pipe holds the split at part 1 while the link is made.
TEST_F(PipeWhole, ALinkPlantedAfterTheCheckIsNotFollowed) {
    if (std::string reason = cannot_see_symbolic_links(); !reason.empty()) GTEST_SKIP() << reason;
    write_file("d.000", "2\nd\n");
    write_file("d.001", "old 1");
    write_file("d.002", "old 2");
    write_file("precious.txt", "not a part\n");
    std::thread planter([this] {
        int fd = ::open(path("d").c_str(), O_WRONLY);
        if (fd < 0) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::error_code error;
        // Part 1 is emptied only once every name has been checked.
        while (fs::file_size(path("d.001"), error) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fs::remove(path("d.002"), error);
        fs::create_symlink("precious.txt", path("d.002"), error);
        [[maybe_unused]] ssize_t written = ::write(fd, THOUSAND.data(), 250);
        ::close(fd);
    });
    run_result r = run({"d", "-o", "-100"});
    planter.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "parvek: cannot overwrite file d.002\n");
    EXPECT_EQ(read_file("precious.txt"), "not a part\n");
    EXPECT_EQ(read_file("d.001"), THOUSAND.substr(0, 100));
    EXPECT_EQ(fs::read_symlink(path("d.002")).string(), "precious.txt");
}

// Feeds the FIFO whole at name like feed_fifo, but stops after first bytes until ready() is
// true (the split then waits inside a part for the rest of its bytes), then calls act() and
// feeds the rest. The minute it gives each wait only ends a test whose tool never gets there.
std::thread feed_holding(const std::string& name, const std::string& bytes, std::size_t first,
                         std::function<bool()> ready, std::function<void()> act) {
    return std::thread([=] {
        // A tool that never opens its whole file must not keep this waiting for ever.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int fd = -1;
        while ((fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        auto write_all = [fd](const char* from, std::size_t size) {
            while (size > 0) {
                ssize_t n = ::write(fd, from, size);
                if (n <= 0) return;
                from += n;
                size -= static_cast<std::size_t>(n);
            }
        };
        write_all(bytes.data(), first);
        deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        act();
        write_all(bytes.data() + first, bytes.size() - first);
        ::close(fd);
    });
}

// Without a size, the look before the run stops at the first part that is not there; past it,
// each member is compared as it is opened with every file the run has written.
TEST_F(PipeWhole, PartsLinkedToWrittenOnesPastAGapAreRefusedAtTheirOpen) {
    if (std::string reason = cannot_see_symbolic_links(); !reason.empty()) GTEST_SKIP() << reason;
    write_file("d.000", "4\nd\n");
    write_file("d.001", "old 1");
    ASSERT_EQ(::link(path("d.001").c_str(), path("d.003").c_str()), 0);
    ASSERT_EQ(::link(path("d.000").c_str(), path("d.004").c_str()), 0);
    std::thread feeder = feed_fifo(path("d"), THOUSAND);
    run_result r = run({"d", "-o", "-100"});
    feeder.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "parvek: cannot overwrite file d.003\n");
    EXPECT_EQ(read_file("d.000"), "");
    EXPECT_EQ(read_file("d.001"), THOUSAND.substr(0, 100));
    EXPECT_EQ(read_file("d.002"), THOUSAND.substr(100, 100));
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"d", "d.000", "d.001", "d.002", "d.003", "d.004"}));
}

// A member hard-linked to one already written while the split runs, as a tool that
// deduplicates files might do, is refused as it is opened: two parts never share one file.
// The split reads a pipe ahead, up to a megabyte at a time, so the parts are larger than that
// and the pipe is fed past a whole read beyond part 1 before it is held: the split has then
// written part 1 and opened part 2, and cannot open part 3 until the rest comes. The link is
// made there.
TEST_F(PipeWhole, APartLinkedToAWrittenOneDuringTheRunIsRefused) {
    if (std::string reason = cannot_read_a_fifo(); !reason.empty()) GTEST_SKIP() << reason;
    const std::size_t read_ahead = 1 << 20;
    const std::size_t part = 2 * read_ahead;
    const std::string whole = pattern_bytes(part * 5 / 2, 7);
    for (int n = 0; n <= 4; ++n)
        write_file(member_name("d", n), "old " + std::to_string(n));
    std::thread feeder = feed_holding(
        path("d"), whole, part + read_ahead + 1,
        [this] {
            // No longer its old five bytes: the split has opened part 2.
            std::error_code error;
            std::uintmax_t size = fs::file_size(path("d.002"), error);
            return !error && size != 5;
        },
        [this] {
            // Replaces d.003 in one step, as ln -f does.
            ASSERT_EQ(::link(path("d.002").c_str(), path("d.003.new").c_str()), 0);
            ASSERT_EQ(::rename(path("d.003.new").c_str(), path("d.003").c_str()), 0);
        });
    run_result r = run({"d", "-o", "-" + std::to_string(part)});
    feeder.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "parvek: cannot overwrite file d.003\n");
    EXPECT_EQ(read_file("d.000"), "");
    EXPECT_TRUE(read_file("d.001") == whole.substr(0, part)) << "part 1";
    EXPECT_TRUE(read_file("d.002") == whole.substr(part, part)) << "part 2";
    EXPECT_EQ(read_file("d.004"), "old 4");
}

// A FIFO planted at a member's name after the look before the run (in a shared directory anyone
// may make one) is refused as it is opened; the run never waits for a reader of it.
TEST_F(PipeWhole, AFifoPlantedAtAMemberIsRefusedWithoutWaiting) {
    if (std::string reason = cannot_read_a_fifo(); !reason.empty()) GTEST_SKIP() << reason;
    std::atomic<bool> ended{false};
    std::atomic<bool> released{false};
    std::thread feeder = feed_holding(
        path("d"), THOUSAND.substr(0, 250), 50,
        [this] {
            // Made: the split waits inside part 1 for the rest of its bytes.
            return exists("d.001");
        },
        [this] { ASSERT_EQ(::mkfifo(path("d.002").c_str(), 0666), 0); });
    // Should the run wait for a reader of the planted FIFO, this one comes after ten seconds,
    // so that the test ends and says so.
    std::thread rescuer([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended) return;
        released = true;
        int fd = ::open(path("d.002").c_str(), O_RDONLY | O_NONBLOCK);
        while (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fd >= 0) ::close(fd);
    });
    run_result r = run({"d", "-o", "-100"});
    ended = true;
    feeder.join();
    rescuer.join();
    EXPECT_FALSE(released) << "the run waited for a reader of the planted FIFO";
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "parvek: cannot open file d.002\n");
    EXPECT_EQ(read_file("d.000"), "");
    EXPECT_EQ(read_file("d.001"), THOUSAND.substr(0, 100));
}

// In a directory that everyone may write to but only owners may clean (sticky, like /tmp), a
// file another user makes at a member's name after the look before the run is refused as it is
// opened: the run's bytes never land in a file someone else can read. Where the kernel applies
// this rule itself (fs.protected_regular), the open fails and says so.
TEST_F(PipeWhole, AFilePlantedByAnotherUserInASharedStickyDirectoryIsRefused) {
    if (std::string reason = cannot_run_as_other_users(); !reason.empty()) GTEST_SKIP() << reason;
    if (std::string reason = cannot_read_a_fifo(); !reason.empty()) GTEST_SKIP() << reason;
    ASSERT_EQ(::chmod(dir().c_str(), 01777), 0);
    // As readable as the planted file: only its owner tells it apart.
    ASSERT_EQ(::chmod(path("d").c_str(), 0666), 0);
    std::thread feeder = feed_holding(
        path("d"), THOUSAND.substr(0, 250), 50, [this] { return exists("d.001"); },
        [this] {
            write_file("d.002", "");
            ASSERT_EQ(::chown(path("d.002").c_str(), OTHER_USER, OTHER_USER), 0);
            ASSERT_EQ(::chmod(path("d.002").c_str(), 0666), 0);
        });
    run_options options;
    options.user = THIRD_USER;
    run_result r = run_with({"d", "-o", "-100"}, options);
    feeder.join();
    std::ifstream setting("/proc/sys/fs/protected_regular");
    int kernel_protects = 0;
    setting >> kernel_protects;
    if (kernel_protects != 0) {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, cannot_open("d.002"));
    } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, refused("d.002"));
    }
    EXPECT_EQ(read_file("d.002"), "");
    EXPECT_EQ(read_file("d.001"), THOUSAND.substr(0, 100));
}

// A listing that goes into a file of the set (the shell's > has emptied it already; >> shows
// that nothing else changes) would be joined as bytes of the whole: the run refuses that file
// before it changes anything, and before its first line, where the join comes to the parts
// only after it has read the count (a part past one that is missing).
struct listing_case {
    const char* name;
    files before;
    std::vector<std::string> args;
    std::string listing_file;
    found_entries changed = {};  // besides the listing file, which keeps its bytes
};

void PrintTo(const listing_case& c, std::ostream* os) {
    *os << c.name;
}

class Laid : public ParvekTest {
  protected:
    // Lays out files, each readable by all, and gives what the directory then holds.
    found_entries lay_out(const files& before) {
        for (const auto& [name, bytes] : before) {
            write_file(name, bytes);
            EXPECT_EQ(::chmod(path(name).c_str(), 0644), 0) << name;
        }
        return entries();
    }
};

class ListingInto : public Laid, public testing::WithParamInterface<listing_case> {};

found_entry regular(const std::string& bytes, unsigned mode) {
    return found_entry{found_entry::regular, bytes, mode};
}

TEST_P(ListingInto, AFileOfTheSetIsRefused) {
    if (std::string reason = cannot_identify_standard_output(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const listing_case& c = GetParam();
    found_entries want = lay_out(c.before);
    for (const auto& [name, entry] : c.changed)
        want[name] = entry;
    run_options options;
    options.out_file = path(c.listing_file);
    options.append_out = true;
    options.umask = 022;
    run_result r = run_with(c.args, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, refused(c.listing_file));
    EXPECT_EQ(entries(), want);
}

const files SPLIT_SET = merged(set_of("data", "data", BIG, 100000), {{"data", BIG}});
const files OLDER_WHOLE = merged(without(SPLIT_SET, "data"), {{"data", OLD_WHOLE}});
// Past about 450 names the listing fills its buffer and reaches its file before the join ends.
const std::string SMALL = pattern_bytes(460, 4);
const files SMALL_PARTS = set_of("data", "data", SMALL, 1);

INSTANTIATE_TEST_SUITE_P(
    Verbose, ListingInto,
    testing::Values(
        listing_case{"a split with -o, into a part", SPLIT_SET, {"data", "-o", "-v"}, "data.002"},
        listing_case{
            "a split with -o, into the index", SPLIT_SET, {"data", "-o", "-v"}, "data.000"},
        listing_case{
            "a split with -o, into its whole file", SPLIT_SET, {"data", "-o", "-v"}, "data"},
        listing_case{"a split, into its whole file", {{"data", BIG}}, {"data", "-v"}, "data"},
        listing_case{
            "a join with -o, into its whole file", OLDER_WHOLE, {"data", "-", "-o", "-v"}, "data"},
        listing_case{
            "a join with -o, into a part", OLDER_WHOLE, {"data", "-", "-o", "-v"}, "data.003"},
        listing_case{
            "a join, into its index", without(SPLIT_SET, "data"), {"data", "-", "-v"}, "data.000"},
        listing_case{
            "a join, into a part", without(SPLIT_SET, "data"), {"data", "-", "-v"}, "data.002"},
        listing_case{
            "a join of 460 parts, into the last", SMALL_PARTS, {"data", "-", "-v"}, "data.460"},
        // The whole file is made before the index is read, as always.
        listing_case{"a join past a missing part, into a later part",
                     without(without(SPLIT_SET, "data"), "data.002"),
                     {"data", "-", "-v"},
                     "data.003",
                     {{"data", regular("", 0600)}}}),
    named<listing_case>);

// A part that becomes the listing's file after the look before the run (linked to it while the
// join reads the part before it, a FIFO) is refused at its open, and the listing's lines that
// the run still holds are dropped instead of being flushed into that file.
TEST_F(Laid, APartThatBecomesTheListingsFileIsRefusedAtItsOpen) {
    if (std::string reason = cannot_identify_standard_output(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (std::string reason = cannot_read_a_fifo(); !reason.empty()) GTEST_SKIP() << reason;
    lay_out({{"data.000", "3\ndata\n"},
             {"data.002", "bbb"},
             {"data.003", "ccc"},
             {"list.txt", "earlier lines\n"}});
    ASSERT_EQ(::mkfifo(path("data.001").c_str(), 0644), 0);
    found_entries want = entries();
    want["data.002"] = want.at("list.txt");
    want["data"] = regular("aaa", 0600);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread feeder = feed_holding(
        path("data.001"), "aaa", 3, [] { return true; },
        [this] {
            ASSERT_EQ(::link(path("list.txt").c_str(), path("data.002.new").c_str()), 0);
            ASSERT_EQ(::rename(path("data.002.new").c_str(), path("data.002").c_str()), 0);
        });
    run_options options;
    options.out_file = path("list.txt");
    options.append_out = true;
    options.umask = 022;
    run_result r = run_with({"data", "-", "-v"}, options);
    feeder.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, refused("data.002"));
    EXPECT_EQ(entries(), want);
}

// Standard error that goes into a file of the set would take a failure's message into it: the
// run ends before it changes anything, with status 2 and without a word, since any word would
// land in that file. Where the join knows its parts only from the count, the whole file is
// already made, as it is for a bad index.
struct errors_case {
    const char* name;
    files before;
    std::vector<std::string> args;
    std::string errors_file;
    found_entries changed = {};
};

void PrintTo(const errors_case& c, std::ostream* os) {
    *os << c.name;
}

class ErrorsInto : public Laid, public testing::WithParamInterface<errors_case> {};

TEST_P(ErrorsInto, AFileOfTheSetEndsTheRunUnsaid) {
    if (std::string reason = cannot_identify_standard_output(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const errors_case& c = GetParam();
    found_entries want = lay_out(c.before);
    for (const auto& [name, entry] : c.changed)
        want[name] = entry;
    run_options options;
    options.err_file = path(c.errors_file);
    options.umask = 022;
    run_result r = run_with(c.args, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(), want);
}

const files OLDER_SET =
    merged(set_of("data", "data", pattern_bytes(250000, 9), 100000), {{"data", BIG}});

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorsInto,
    testing::Values(
        errors_case{"a split, into its whole file", {{"data", BIG}}, {"data"}, "data"},
        errors_case{"a split onto a leftover part, into that part",
                    {{"data", BIG}, {"data.003", "leftover"}},
                    {"data"},
                    "data.003"},
        errors_case{"a split with -o over an older set, into a part",
                    OLDER_SET,
                    {"data", "-o"},
                    "data.002"},
        errors_case{"a split with -o over an older set, into its sums file",
                    merged(OLDER_SET, {{"data.sha256", std::string(64, '0') + "  data.000\n"}}),
                    {"data", "-o"},
                    "data.sha256"},
        errors_case{
            "a join onto an existing whole, into a part", SPLIT_SET, {"data", "-"}, "data.002"},
        errors_case{
            "a join onto an existing whole, into that whole", SPLIT_SET, {"data", "-"}, "data"},
        errors_case{
            "a join, into its index", without(SPLIT_SET, "data"), {"data", "-"}, "data.000"},
        errors_case{"a join with --sums, into its sums file",
                    merged(without(SPLIT_SET, "data"), {{"data.sha256", "not a sums file\n"}}),
                    {"data", "-", "--sums"},
                    "data.sha256"},
        errors_case{
            "a join with -o, into its whole file", OLDER_WHOLE, {"data", "-", "-o"}, "data"},
        errors_case{"a join past a missing part, into a later part",
                    without(without(SPLIT_SET, "data"), "data.002"),
                    {"data", "-"},
                    "data.003",
                    {{"data", regular("", 0600)}}}),
    named<errors_case>);

// A whole file the join creates stays private until it is complete: a join that fails leaves
// only its owner able to read what it wrote.
TEST_F(ParvekTest, AJoinedWholeIsPrivateUntilComplete) {
    if (std::string reason = has_no_permission_bits(); !reason.empty()) GTEST_SKIP() << reason;
    files set = without(without(set_of("data", "data", BIG, 100000), "data"), "data.003");
    for (const auto& [name, bytes] : set) {
        write_file(name, bytes);
        ASSERT_EQ(::chmod(path(name).c_str(), 0644), 0);
    }
    run_options options;
    options.umask = 022;
    run_result r = run_with({"data", "-"}, options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, cannot_open("data.003"));
    EXPECT_EQ(read_file("data"), BIG.substr(0, 200000));
    struct stat status;
    ASSERT_EQ(::stat(path("data").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << std::oct << (status.st_mode & 07777);
}

// A listing nobody reads, or a file size limit, fails the write that meets it; the run is not
// killed by a signal.
struct interrupted_run {
    const char* name;
    files before;
    std::vector<std::string> args;
    files complete;  // every file when the run is not cut short
};

void PrintTo(const interrupted_run& r, std::ostream* os) {
    *os << r.name;
}

const interrupted_run INTERRUPTED[] = {
    {"split",
     {{"data", BIG}},
     {"data", "-v"},
     merged(set_of("data", "data", BIG, 100000), {{"data", BIG}})},
    {"split over an older set",
     {{"data", BIG}, {"data.000", "1\nold\n"}, {"data.001", "old"}},
     {"data", "-v", "-o"},
     merged(set_of("data", "data", BIG, 100000), {{"data", BIG}})},
    {"join",
     without(set_of("data", "data", BIG, 100000), "data"),
     {"data", "-", "-v"},
     merged(set_of("data", "data", BIG, 100000), {{"data", BIG}})},
    {"join over an older whole",
     merged(set_of("data", "data", BIG, 100000), {{"data", OLD_WHOLE}}),
     {"data", "-", "-v", "-o"},
     merged(set_of("data", "data", BIG, 100000), {{"data", BIG}})},
    // Parts of whole blocks, which the kernel copies where it can.
    {"split of whole blocks",
     {{"data", BIG}},
     {"data", "-v", "-65536"},
     merged(set_of("data", "data", BIG, 65536), {{"data", BIG}})},
    {"join of whole blocks",
     without(set_of("data", "data", BIG, 65536), "data"),
     {"data", "-", "-v"},
     merged(set_of("data", "data", BIG, 65536), {{"data", BIG}})},
};

class Interrupted : public ParvekTest, public testing::WithParamInterface<interrupted_run> {
  protected:
    void lay_out() {
        for (const auto& [name, bytes] : GetParam().before)
            write_file(name, bytes);
    }
    void expect_files(const files& want) {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : want) {
            names.push_back(name);
            EXPECT_TRUE(read_file(name) == bytes)
                << name << " holds " << read_file(name).size() << " bytes, not " << bytes.size();
        }
        EXPECT_EQ(listing(), names);
    }
};

TEST_P(Interrupted, ByABrokenPipeEndsWithStatus5AfterEveryFileIsComplete) {
    lay_out();
    run_options options;
    options.out_to_broken_pipe = true;
    run_result r = run_with(GetParam().args, options);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "parvek: cannot write to output file\n");
    expect_files(GetParam().complete);
}

// Parts of 100000 or 65536 bytes against a limit of 60000: the first part, or the whole file,
// stops at the limit. The listing and messages go to files of their own, far below it.
TEST_P(Interrupted, ByAFileSizeLimitEndsWithStatus5) {
    if (std::string reason = has_no_file_size_limit(); !reason.empty()) GTEST_SKIP() << reason;
    lay_out();
    run_options options;
    options.file_size_limit = 60000;
    const interrupted_run& c = GetParam();
    run_result r = run_with(c.args, options);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "parvek: cannot write to output file\n");
    files want = c.before;
    if (c.args[1] == "-") {
        want["data"] = BIG.substr(0, 60000);
    } else {
        want["data.000"] = "";
        want["data.001"] = BIG.substr(0, 60000);
    }
    expect_files(want);
}

INSTANTIATE_TEST_SUITE_P(Runs, Interrupted, testing::ValuesIn(INTERRUPTED), named<interrupted_run>);

TEST_F(ParvekTest, IndexPastAFileSizeLimitEndsWithStatus7) {
    if (std::string reason = has_no_file_size_limit(); !reason.empty()) GTEST_SKIP() << reason;
    const char* wrapper = std::getenv("PARVEK_TEST_WRAPPER");
    if (wrapper != nullptr && std::string(wrapper).find("valgrind") != std::string::npos) {
        GTEST_SKIP() << "valgrind first writes the command line, the long name in it, to a file "
                        "of its own, which the limit cuts";
    }
    // The index's second line, the whole file's name, takes it past the limit that the parts
    // and the message stay within.
    const std::string name = "d." + std::string(120, 'x');
    write_file(name, "0123456789");
    run_options options;
    options.file_size_limit = 100;
    run_result r = run_with({name, "-5"}, options);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "parvek: cannot write index in file d.000\n");
    EXPECT_EQ(read_file("d.001"), "01234");
    EXPECT_EQ(read_file("d.002"), "56789");
    EXPECT_EQ(read_file("d.000"), ("2\n" + name + "\n").substr(0, 100));
}

// New files get the read and write bits of the files they are made from, narrowed by the umask; a
// file replaced with -o is narrowed to them, its other bits left as they are. Nothing is widened.
struct mode_case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, unsigned> before;  // modes of files laid out before the run
    int umask;
    std::map<std::string, unsigned> after;
};

void PrintTo(const mode_case& c, std::ostream* os) {
    *os << c.name;
}

class Modes : public ParvekTest, public testing::WithParamInterface<mode_case> {};

TEST_P(Modes, FollowTheFileTheyAreMadeFrom) {
    if (std::string reason = has_no_permission_bits(); !reason.empty()) GTEST_SKIP() << reason;
    const mode_case& c = GetParam();
    bool join = c.args.size() > 1 && c.args[1] == "-";
    files set = merged(set_of("data", "data", BIG, 100000), {{"data", join ? OLD_WHOLE : BIG}});
    for (const auto& [name, mode] : c.before) {
        write_file(name, set.count(name) ? set[name] : OLD_WHOLE);
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0) << name;
    }
    run_options options;
    options.umask = c.umask;
    run_result r = run_with(c.args, options);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, mode] : c.after) {
        struct stat status;
        ASSERT_EQ(::stat(path(name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777, mode)
            << name << " is " << std::oct << (status.st_mode & 07777);
    }
    set["data"] = BIG;
    for (const auto& [name, bytes] : set)
        EXPECT_TRUE(read_file(name) == bytes) << name;
}

const std::map<std::string, unsigned> SET_0600{
    {"data.000", 0600}, {"data.001", 0600}, {"data.002", 0600}, {"data.003", 0600}};

INSTANTIATE_TEST_SUITE_P(
    Umasks, Modes,
    testing::Values(
        mode_case{"split of a private file, umask 022", {"data"}, {{"data", 0600}}, 022, SET_0600},
        mode_case{"split, umask 077", {"data"}, {{"data", 0644}}, 077, SET_0600},
        mode_case{"split of a group-readable file, umask 002",
                  {"data"},
                  {{"data", 0640}},
                  002,
                  {{"data.000", 0640}, {"data.001", 0640}, {"data.003", 0640}}},
        mode_case{"split of an executable, no execute bit",
                  {"data"},
                  {{"data", 0755}},
                  022,
                  {{"data.000", 0644}, {"data.002", 0644}}},
        mode_case{"split over an older set narrows its members",
                  {"data", "-o"},
                  {{"data", 0600}, {"data.000", 0604}, {"data.001", 0664}},
                  022,
                  {{"data.000", 0600}, {"data.001", 0600}, {"data.002", 0600}}},
        mode_case{"split over an older set leaves a member's other bits",
                  {"data", "-o"},
                  {{"data", 0640}, {"data.001", 0764}, {"data.002", 0600}},
                  022,
                  {{"data.001", 0740}, {"data.002", 0600}, {"data.003", 0640}}},
        mode_case{"join of a private set, umask 022",
                  {"data", "-"},
                  {{"data.000", 0600}, {"data.001", 0644}, {"data.002", 0644}, {"data.003", 0644}},
                  022,
                  {{"data", 0600}}},
        mode_case{"join, umask 077",
                  {"data", "-"},
                  {{"data.000", 0644}, {"data.001", 0644}, {"data.002", 0644}, {"data.003", 0644}},
                  077,
                  {{"data", 0600}}},
        mode_case{"join of a set with one private part",
                  {"data", "-"},
                  {{"data.000", 0644}, {"data.001", 0644}, {"data.002", 0600}, {"data.003", 0644}},
                  022,
                  {{"data", 0600}}},
        mode_case{"join of a group-writable set, umask 002",
                  {"data", "-"},
                  {{"data.000", 0664}, {"data.001", 0664}, {"data.002", 0660}, {"data.003", 0664}},
                  002,
                  {{"data", 0660}}},
        mode_case{"join over an older whole narrows it",
                  {"data", "-", "-o"},
                  {{"data", 0644},
                   {"data.000", 0640},
                   {"data.001", 0600},
                   {"data.002", 0640},
                   {"data.003", 0640}},
                  022,
                  {{"data", 0600}}},
        mode_case{"join over an older whole never widens it",
                  {"data", "-", "-o"},
                  {{"data", 0600},
                   {"data.000", 0644},
                   {"data.001", 0644},
                   {"data.002", 0644},
                   {"data.003", 0644}},
                  022,
                  {{"data", 0600}}},
        // The umask is for the files a run creates; a file it replaces keeps its bits, but for
        // those that the files it is made from lack.
        mode_case{"join over an older whole, umask 077",
                  {"data", "-", "-o"},
                  {{"data", 0664},
                   {"data.000", 0644},
                   {"data.001", 0644},
                   {"data.002", 0644},
                   {"data.003", 0644}},
                  077,
                  {{"data", 0644}}},
        mode_case{
            "split over an older set, umask 077",
            {"data", "-o"},
            {{"data", 0644}, {"data.000", 0664}, {"data.001", 0644}},
            077,
            {{"data.000", 0644}, {"data.001", 0644}, {"data.002", 0600}, {"data.003", 0600}}}),
    named<mode_case>);

// A whole that a join with -o creates through a link that leads nowhere yet is private while it
// is written, as any whole it creates, and gets the bits of the index and the parts, under the
// umask, once it is complete; a join that fails leaves it private (and here empty: with -o a
// missing part is found before anything is written).
TEST_F(ParvekTest, AWholeCreatedThroughADanglingLinkGetsItsBitsWhenComplete) {
    if (std::string reason = cannot_see_symbolic_links(); !reason.empty()) GTEST_SKIP() << reason;
    if (std::string reason = has_no_permission_bits(); !reason.empty()) GTEST_SKIP() << reason;
    files set = without(set_of("data", "data", BIG, 100000), "data");
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "a part missing");
        clear();
        for (const auto& [name, bytes] : set) {
            if (!complete && name == "data.003") continue;
            write_file(name, bytes);
            ASSERT_EQ(::chmod(path(name).c_str(), 0664), 0);
        }
        ASSERT_EQ(::symlink("joined", path("data").c_str()), 0);
        run_options options;
        options.umask = 002;
        run_result r = run_with({"data", "-", "-o"}, options);
        EXPECT_EQ(r.status, complete ? 0 : 3);
        EXPECT_EQ(r.err, complete ? "" : cannot_open("data.003"));
        // The missing part is found before a byte is written, as the link's file is made.
        EXPECT_TRUE(read_file("joined") == (complete ? BIG : ""));
        EXPECT_EQ(fs::read_symlink(path("data")).string(), "joined");
        struct stat status;
        ASSERT_EQ(::stat(path("joined").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, complete ? 0664u : 0600u)
            << std::oct << (status.st_mode & 07777);
    }
}

// Windows reserves these names for devices, whatever the extension: a part written to one is
// stored nowhere. Elsewhere they are names like any other.
TEST_F(ParvekTest, DeviceNamesHoldNoPart) {
    for (const std::string device : {"nul", "aux", "con", "com1", "lpt1"}) {
        SCOPED_TRACE(device);
        const std::string whole = device + ".d/data";
        for (const std::vector<std::string>& options :
             std::vector<std::vector<std::string>>{{}, {"-o"}, {"--sums"}, {"--sums", "-o"}}) {
            // A run without -o begins afresh; one with it finds the set the one before made.
            if (std::find(options.begin(), options.end(), "-o") == options.end()) clear();
            fs::create_directory(path(device + ".d"));
            write_file(whole, "abc");
            std::vector<std::string> args{whole, "-v"};
            args.insert(args.end(), options.begin(), options.end());
            run_result r = run(args);
            if (windows_tool()) {
                EXPECT_EQ(r.status, 3);
                EXPECT_EQ(r.err, "parvek: cannot open file " + device + ".000\n");
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(listing(), (std::vector<std::string>{device + ".d/", whole}));
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(read_file(device + ".001"), "abc");
                EXPECT_EQ(read_file(device + ".000"), "1\n" + whole + "\n");
            }
        }
    }
}

}  // namespace
