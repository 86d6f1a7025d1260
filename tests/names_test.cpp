// Names: those the system cannot hold, which name no file, so that a run that never asked for
// sums does what it did without them and one that needs such a name is refused before it makes
// anything; and a whole file named like a member of its own set, whose sums line is its own.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// A layout, the run, and everything in the directory afterwards.
struct name_scene {
    std::string name;
    files before;
    std::vector<std::string> args;
    int status;
    std::string err;
    files after;
    // Files whose mode is not 0644 afterwards, as every file laid out and made here is.
    std::map<std::string, unsigned> modes = {};
};

std::string cannot_open(const std::string& name) {
    return "parvek: cannot open file " + name + "\n";
}

std::string mismatch(const std::string& name) {
    return "parvek: checksum mismatch in file " + name + "\n";
}

class Names : public ParvekTest {
  protected:
    void SetUp() override {
        ParvekTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Every file the tool makes here is as readable as the ones it is made from.
        ::umask(022);
        // FAT and exFAT keep no modes: every file has those of the mount.
        write_file("mode-probe", "");
        modes_kept_ = has_no_permission_bits().empty() &&
                      ::chmod(path("mode-probe").c_str(), 0640) == 0 &&
                      modes_of("mode-probe") == 0640;
        ::unlink(path("mode-probe").c_str());
    }

    unsigned modes_of(const std::string& name) {
        struct stat status;
        return ::stat(path(name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    void play(const name_scene& s) {
        SCOPED_TRACE(s.name);
        clear();
        for (const auto& [name, bytes] : s.before)
            write_file(name, bytes);
        run_result r = run(s.args);
        EXPECT_EQ(r.status, s.status);
        EXPECT_EQ(r.err, s.err);
        EXPECT_EQ(r.out, "");
        std::vector<std::string> names;
        for (const auto& [name, bytes] : s.after)
            names.push_back(name);
        EXPECT_EQ(listing(), names);
        for (const auto& [name, bytes] : s.after) {
            if (!exists(name)) continue;
            EXPECT_TRUE(read_file(name) == bytes)
                << name << " holds " << read_file(name).size() << " bytes, not " << bytes.size();
            if (!modes_kept_) continue;
            unsigned mode = s.modes.count(name) ? s.modes.at(name) : 0644;
            EXPECT_EQ(modes_of(name), mode) << name << " is " << std::oct << modes_of(name);
        }
    }

    bool modes_kept_ = false;
};

const std::string WHOLE = random_bytes(250000, 41);
const std::string OLDER = random_bytes(1000, 42);

// The system's limit on a name: 255 bytes on Linux's filesystems. A base of 249 to 251 bytes
// makes members that fit and a sums file that does not; one of 252 makes no member that fits.
std::vector<name_scene> name_limit_scenes() {
    std::vector<name_scene> scenes;
    for (std::size_t length : {249, 251}) {
        const std::string base(length, 'b');
        const std::string whole = base + ".x";
        const std::string sums = base + ".sha256";
        const std::string of = " (a base of " + std::to_string(length) + " bytes)";
        const files set = set_of(base, whole, WHOLE, 100000);
        const files older_set = set_of(base, whole, OLDER, 300);
        const files split = merged(set, {{whole, WHOLE}});
        scenes.insert(
            scenes.end(),
            {{"a split: no sums file is needed" + of, {{whole, WHOLE}}, {whole}, 0, "", split},
             {"a split -o over an older set" + of,
              merged(older_set, {{whole, WHOLE}}),
              {whole, "-o"},
              0,
              "",
              merged(older_set, split)},
             {"a split --sums is refused before it makes anything" + of,
              {{whole, WHOLE}},
              {whole, "--sums"},
              3,
              cannot_open(sums),
              {{whole, WHOLE}}},
             {"a split -o --sums over an older set empties nothing" + of,
              merged(older_set, {{whole, WHOLE}}),
              {whole, "-o", "--sums"},
              3,
              cannot_open(sums),
              merged(older_set, {{whole, WHOLE}})},
             {"a join: no sums file is looked for" + of, set, {whole, "-"}, 0, "", split},
             {"a join -o over an older whole" + of,
              merged(set, {{whole, OLDER}}),
              {whole, "-", "-o"},
              0,
              "",
              split},
             {"a join --sums: its sums file is missing, after the whole is made" + of,
              set,
              {whole, "-", "--sums"},
              3,
              cannot_open(sums),
              merged(set, {{whole, ""}}),
              {{whole, 0600}}},
             {"a join -o --sums: its sums file is missing, the older whole as it was" + of,
              merged(set, {{whole, OLDER}}),
              {whole, "-", "-o", "--sums"},
              3,
              cannot_open(sums),
              merged(set, {{whole, OLDER}})}});
    }
    const std::string base(252, 'c');
    const std::string whole = base + ".x";
    const std::string of = " (a base of 252 bytes)";
    scenes.insert(scenes.end(), {{"a split: no member can exist" + of,
                                  {{whole, WHOLE}},
                                  {whole},
                                  3,
                                  cannot_open(base + ".000"),
                                  {{whole, WHOLE}}},
                                 {"a split -o: no member can exist" + of,
                                  {{whole, WHOLE}},
                                  {whole, "-o", "--sums"},
                                  3,
                                  cannot_open(base + ".000"),
                                  {{whole, WHOLE}}},
                                 {"a join: the index cannot exist, and is missing" + of,
                                  {},
                                  {whole, "-"},
                                  3,
                                  cannot_open(base + ".000"),
                                  {{whole, ""}},
                                  {{whole, 0600}}}});
    return scenes;
}

TEST_F(Names, TooLongForTheSystemNameNoFile) {
    if (windows_tool()) {
        GTEST_SKIP() << "Windows' limit of 255 UTF-16 units a name shows only where long paths "
                        "are on; without them, as under wine, a name that long is already past "
                        "the path limit, which NamesPastTheWindowsPathLimit tests";
    }
    for (const name_scene& s : name_limit_scenes())
        play(s);
}

// Windows: a full path of MAX_PATH (260) units or more names no file where long paths are off,
// as they are for parvek.exe, whose manifest does not ask for them. Wine holds such names, so
// the tool itself must see them as Windows does. Elsewhere these are ordinary names.
TEST_F(Names, NamesPastTheWindowsPathLimit) {
    // Under wine the test's directory is Z: followed by its path, with backslashes.
    std::size_t directory = 2 + dir().size() + 1;
    ASSERT_LT(directory, 200u) << "the test directory's path is too long for these names";
    // base.000 takes 259 units, base.sha256 262.
    const std::string base(259 - 4 - directory, 'w');
    const std::string whole = base + ".x";
    const std::string sums = base + ".sha256";
    const files set = set_of(base, whole, WHOLE, 100000);
    const files split = merged(set, {{whole, WHOLE}});
    std::vector<std::string> names;
    for (const auto& [name, bytes] : split)
        names.push_back(name);
    write_file(whole, WHOLE);
    for (const auto& [name, bytes] : set)
        write_file(name, bytes);
    const std::string sound_sums = sha256sum(names);
    std::string bad_sums = sound_sums;
    bad_sums[0] = bad_sums[0] == '0' ? '1' : '0';  // the index's line
    clear();
    // One unit more, and not even the index fits.
    const std::string longer_base = base + "w";
    const std::string longer_whole = longer_base + ".x";
    bool windows = windows_tool();

    const name_scene scenes[] = {
        {"a split --sums",
         {{whole, WHOLE}},
         {whole, "--sums"},
         windows ? 3 : 0,
         windows ? cannot_open(sums) : "",
         windows ? files{{whole, WHOLE}} : merged(split, {{sums, sound_sums}})},
        {"a join, beside a sums file that Windows cannot hold",
         merged(set, {{sums, bad_sums}}),
         {whole, "-"},
         windows ? 0 : 9,
         windows ? "" : mismatch(base + ".000"),
         windows ? merged(split, {{sums, bad_sums}}) : merged(set, {{sums, bad_sums}, {whole, ""}}),
         windows ? std::map<std::string, unsigned>{}
                 : std::map<std::string, unsigned>{{whole, 0600}}},
        {"a join --sums without a sums file",
         set,
         {whole, "-", "--sums"},
         3,
         cannot_open(sums),
         merged(set, {{whole, ""}}),
         {{whole, 0600}}},
        {"a split whose index is one unit past the limit",
         {{longer_whole, WHOLE}},
         {longer_whole},
         windows ? 3 : 0,
         windows ? cannot_open(longer_base + ".000") : "",
         windows
             ? files{{longer_whole, WHOLE}}
             : merged(set_of(longer_base, longer_whole, WHOLE, 100000), {{longer_whole, WHOLE}})},
    };
    for (const name_scene& s : scenes)
        play(s);
}

// Linux's limit on a path, 4095 bytes: a set deep in a tree whose index fits and whose sums
// file does not. Such paths are longer than the test may give from its own directory, so the
// tree is made and read through descriptors of its directories.
class DeepNames : public Names {
  protected:
    void SetUp() override {
        Names::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (windows_tool()) {
            GTEST_SKIP() << "a Windows program's path limit is MAX_PATH (260 units) unless long "
                            "paths are on, which wine cannot turn on; NamesPastTheWindowsPathLimit "
                            "tests that limit";
        }
        int at = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(at, 0);
        // 16 directories of 250 bytes and one of 34: 4051 bytes with their slashes.
        for (int i = 0; i <= 16; ++i) {
            std::string component(i < 16 ? 250 : 34, static_cast<char>('a' + i % 26));
            prefix_ += component + "/";
            ASSERT_EQ(::mkdirat(at, component.c_str(), 0755), 0);
            int next = ::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(at);
            ASSERT_GE(next, 0);
            at = next;
        }
        deepest_ = at;
        ASSERT_EQ(prefix_.size(), 4051u);
    }
    void TearDown() override {
        if (deepest_ >= 0) ::close(deepest_);
        // rm walks a tree deeper than any path the test may give.
        if (!prefix_.empty()) run_program({"rm", "-rf", "--", path(prefix_.substr(0, 250))});
        Names::TearDown();
    }

    void lay_out(const files& deep) {
        for (const std::string& name : listed()) {
            ASSERT_EQ(::unlinkat(deepest_, name.c_str(), 0), 0) << name;
        }
        for (const auto& [name, bytes] : deep) {
            int fd = ::openat(deepest_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0) << name;
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fd);
        }
    }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        DIR* entries = ::fdopendir(::dup(deepest_));
        // The copy shares its position with the descriptor, which the last listing moved.
        if (entries != nullptr) ::rewinddir(entries);
        while (dirent* entry = entries != nullptr ? ::readdir(entries) : nullptr) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        if (entries != nullptr) ::closedir(entries);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string read_deep(const std::string& name, unsigned& mode) {
        int fd = ::openat(deepest_, name.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << name;
        std::string bytes;
        char buffer[65536];
        ssize_t got = 0;
        while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        struct stat status;
        mode = fd >= 0 && ::fstat(fd, &status) == 0 ? status.st_mode & 07777 : 0;
        if (fd >= 0) ::close(fd);
        return bytes;
    }

    std::string prefix_;  // the directories, relative to dir(), with a slash after each
    int deepest_ = -1;
};

TEST_F(DeepNames, PastThePathLimitNameNoFile) {
    // prefix + base is 4091 bytes: base.000 takes 4095, base.sha256 4098.
    const std::string base(40, 'p');
    const std::string whole = base + ".x";
    const files set = set_of(base, prefix_ + whole, WHOLE, 100000);
    const files split = merged(set, {{whole, WHOLE}});
    const std::string deep_whole = prefix_ + whole;
    const std::string deep_sums = prefix_ + base + ".sha256";
    const name_scene scenes[] = {
        {"a split", {{whole, WHOLE}}, {deep_whole}, 0, "", split},
        {"a split --sums",
         {{whole, WHOLE}},
         {deep_whole, "--sums"},
         3,
         cannot_open(deep_sums),
         {{whole, WHOLE}}},
        {"a split -o --sums over an older set",
         merged(set_of(base, prefix_ + whole, OLDER, 300), {{whole, WHOLE}}),
         {deep_whole, "-o", "--sums"},
         3,
         cannot_open(deep_sums),
         merged(set_of(base, prefix_ + whole, OLDER, 300), {{whole, WHOLE}})},
        {"a join", set, {deep_whole, "-"}, 0, "", split},
        {"a join -o over an older whole",
         merged(set, {{whole, OLDER}}),
         {deep_whole, "-", "-o"},
         0,
         "",
         split},
        {"a join --sums",
         set,
         {deep_whole, "-", "--sums"},
         3,
         cannot_open(deep_sums),
         merged(set, {{whole, ""}}),
         {{whole, 0600}}},
        {"a join -o --sums",
         merged(set, {{whole, OLDER}}),
         {deep_whole, "-", "-o", "--sums"},
         3,
         cannot_open(deep_sums),
         merged(set, {{whole, OLDER}})},
    };
    for (const name_scene& s : scenes) {
        SCOPED_TRACE(s.name);
        lay_out(s.before);
        run_result r = run(s.args);
        EXPECT_EQ(r.status, s.status);
        EXPECT_EQ(r.err, s.err);
        EXPECT_EQ(r.out, "");
        std::vector<std::string> names;
        for (const auto& [name, bytes] : s.after)
            names.push_back(name);
        EXPECT_EQ(listed(), names);
        for (const auto& [name, bytes] : s.after) {
            unsigned mode = 0;
            EXPECT_TRUE(read_deep(name, mode) == bytes) << name;
            EXPECT_EQ(mode, s.modes.count(name) ? s.modes.at(name) : 0644u)
                << name << " is " << std::oct << mode;
        }
    }
}

// A whole file named like a member of its own set, x.999 split into x.000 to x.003: the line
// that names x.999 is the whole's, never part 999's, so a sums file that names only the whole
// still checks the joined file.
TEST_F(Names, AWholeNamedLikeAMemberOfItsSetIsCheckedByItsOwnLine) {
    write_file("x.999", WHOLE);
    run_result r = run({"x.999", "--sums"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sums = read_file("x.sha256");
    ASSERT_EQ(sums, sha256sum({"x.000", "x.001", "x.002", "x.003", "x.999"}));
    const std::string whole_line = sums.substr(sums.find("  x.003\n") + 8);
    ASSERT_EQ(whole_line.substr(64), "  x.999\n");
    const files set =
        without(merged(set_of("x", "x.999", WHOLE, 100000), {{"x.sha256", sums}}), "x.999");
    files cut = set;
    cut["x.002"].resize(50000);
    const std::string joined_cut = cut["x.001"] + cut["x.002"] + cut["x.003"];

    const name_scene scenes[] = {
        {"as written", set, {"x.999", "-"}, 0, "", merged(set, {{"x.999", WHOLE}})},
        {"a part cut short",
         cut,
         {"x.999", "-"},
         9,
         mismatch("x.002"),
         merged(cut, {{"x.999", cut["x.001"] + cut["x.002"]}}),
         {{"x.999", 0600}}},
        {"only the whole's line",
         merged(set, {{"x.sha256", whole_line}}),
         {"x.999", "-"},
         0,
         "",
         merged(set, {{"x.sha256", whole_line}, {"x.999", WHOLE}})},
        {"only the whole's line, and a part cut short",
         merged(cut, {{"x.sha256", whole_line}}),
         {"x.999", "-"},
         9,
         mismatch("x.999"),
         merged(cut, {{"x.sha256", whole_line}, {"x.999", joined_cut}}),
         {{"x.999", 0600}}},
        {"only the whole's line, with --sums, and a part cut short",
         merged(cut, {{"x.sha256", whole_line}}),
         {"x.999", "-", "--sums"},
         9,
         mismatch("x.999"),
         merged(cut, {{"x.sha256", whole_line}, {"x.999", joined_cut}}),
         {{"x.999", 0600}}},
    };
    for (const name_scene& s : scenes)
        play(s);
}

// Names that differ only in case are one file on Windows, and on FAT and exFAT (USB sticks,
// memory cards), where a run finds report.000 by REPORT.000 and the sums file by its other
// case: every comparison of names the filesystem makes without case is made so by the run too.
// Elsewhere they are other names, of other files or of none. The same rows run on each: what
// the filesystem of the test's directory does tells which outcome each must have.
class CaseFolding : public Names {
  protected:
    void SetUp() override {
        Names::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A Windows program's names fold case whatever the filesystem.
        write_file("fold-probe", "");
        folds_ = windows_tool() || exists("FOLD-PROBE");
        ::unlink(path("fold-probe").c_str());
    }
    bool folds_ = false;
};

TEST_F(CaseFolding, NamesThatDifferOnlyInCase) {
    const bool windows = windows_tool();
    const bool folds = folds_;
    const files set = set_of("report", "report.doc", WHOLE, 100000);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : merged(set, {{"report.doc", WHOLE}}))
        names.push_back(name);
    for (const auto& [name, bytes] : merged(set, {{"report.doc", WHOLE}}))
        write_file(name, bytes);
    const std::string sums = sha256sum(names);
    clear();
    // The same lines with every name in capitals.
    std::string upper_sums = sums;
    for (std::size_t at = 0; at < upper_sums.size(); at = upper_sums.find('\n', at) + 1) {
        for (std::size_t i = at + 66; i < upper_sums.find('\n', at); ++i)
            upper_sums[i] =
                static_cast<char>(std::toupper(static_cast<unsigned char>(upper_sums[i])));
    }
    const files with_sums = merged(set, {{"report.sha256", sums}});
    files cut = with_sums;
    cut["report.002"].resize(50000);
    const std::string cut_whole = cut["report.001"] + cut["report.002"] + cut["report.003"];
    const std::string newer = random_bytes(250000, 43);
    const files newer_set = set_of("report", "REPORT.DOC", newer, 100000);
    const files sums_whole_set = set_of("SUMS", "SUMS.SHA256", WHOLE, 100000);
    const std::map<std::string, unsigned> created_private{{"REPORT.DOC", 0600}};
    // The set of résumé.doc, cut like cut, and a sums file whose names have É for é.
    files accented_cut;
    for (const auto& [name, bytes] : cut) {
        if (name != "report.sha256") accented_cut["r\xc3\xa9sum\xc3\xa9" + name.substr(6)] = bytes;
    }
    std::string accented_sums;
    for (std::size_t at = 0; at < sums.size(); at = sums.find('\n', at) + 1) {
        std::string line = sums.substr(at, sums.find('\n', at) - at);
        accented_sums += line.substr(0, 66) + "R\xc3\x89SUM\xc3\x89" + line.substr(72) + "\n";
    }
    accented_cut["r\xc3\xa9sum\xc3\xa9.sha256"] = accented_sums;

    std::vector<name_scene> scenes{
        {"REPORT.DOC -, a part cut short",
         cut,
         {"REPORT.DOC", "-"},
         folds ? 9 : 3,
         folds ? mismatch("REPORT.002") : cannot_open("REPORT.000"),
         merged(cut, {{"REPORT.DOC", folds ? cut["report.001"] + cut["report.002"] : ""}}),
         created_private},
        {"REPORT.DOC - --sums, a sound set",
         with_sums,
         {"REPORT.DOC", "-", "--sums"},
         folds ? 0 : 3,
         folds ? "" : cannot_open("REPORT.000"),
         merged(with_sums, {{"REPORT.DOC", folds ? WHOLE : ""}}),
         folds ? std::map<std::string, unsigned>{} : created_private},
        {"REPORT.DOC -o, splitting report.doc over its set and its sums file",
         merged(with_sums, {{"report.doc", newer}}),
         {"REPORT.DOC", "-o"},
         folds ? 0 : 3,
         folds ? "" : cannot_open("REPORT.DOC"),
         folds ? merged(newer_set, {{"report.doc", newer}})
               : merged(with_sums, {{"report.doc", newer}})},
        {"report.doc -, the sums file's lines in capitals, a part cut short",
         merged(cut, {{"report.sha256", upper_sums}}),
         {"report.doc", "-"},
         folds ? 9 : 0,
         folds ? mismatch("report.002") : "",
         merged(cut, {{"report.sha256", upper_sums},
                      {"report.doc", folds ? cut["report.001"] + cut["report.002"] : cut_whole}}),
         folds ? std::map<std::string, unsigned>{{"report.doc", 0600}}
               : std::map<std::string, unsigned>{}},
        // Windows folds every letter's case; a Linux filesystem that folds case may or may not
        // fold those past A to Z, and the tool does not.
        {"r\xc3\xa9sum\xc3\xa9.doc -, the lines naming R\xc3\x89SUM\xc3\x89, a part cut short",
         accented_cut,
         {"r\xc3\xa9sum\xc3\xa9.doc", "-"},
         windows ? 9 : 0,
         windows ? mismatch("r\xc3\xa9sum\xc3\xa9.002") : "",
         merged(accented_cut, {{"r\xc3\xa9sum\xc3\xa9.doc",
                                windows ? accented_cut.at("r\xc3\xa9sum\xc3\xa9.001") +
                                              accented_cut.at("r\xc3\xa9sum\xc3\xa9.002")
                                        : cut_whole}}),
         windows ? std::map<std::string, unsigned>{{"r\xc3\xa9sum\xc3\xa9.doc", 0600}}
                 : std::map<std::string, unsigned>{}},
        {"a whole named SUMS.SHA256, joined where no sums file is",
         sums_whole_set,
         {"SUMS.SHA256", "-"},
         0,
         "",
         merged(sums_whole_set, {{"SUMS.SHA256", WHOLE}})},
        // Windows knows before the whole is made; FAT only once it is there.
        {"a whole named SUMS.SHA256, joined with --sums",
         sums_whole_set,
         {"SUMS.SHA256", "-", "--sums"},
         folds ? 2 : 3,
         folds ? "parvek: cannot overwrite file SUMS.SHA256\n" : cannot_open("SUMS.sha256"),
         windows ? sums_whole_set : merged(sums_whole_set, {{"SUMS.SHA256", ""}}),
         {{"SUMS.SHA256", 0600}}},
    };
    for (const name_scene& s : scenes)
        play(s);
}

// Where names that differ in case are other names, a listed name in another case names a member
// only where both lead to one file, as on FAT; here, where they are two names of one file (a
// hard link), it does. Listed names are never opened: one that is a FIFO does not block.
TEST_F(CaseFolding, ANameInAnotherCaseNamesAMemberWhereBothLeadToOneFile) {
    if (folds_) {
        GTEST_SKIP() << "names that differ only in case are one name "
                     << (windows_tool() ? "for a Windows program" : "on this filesystem")
                     << ", so a line in another case names the member whatever file it leads to; "
                        "NamesThatDifferOnlyInCase tests that";
    }
    const files set = set_of("report", "report.doc", WHOLE, 100000);
    for (const auto& [name, bytes] : set)
        write_file(name, bytes);
    // Lines for parts 1 and 3 only, so that a part without a line is not checked.
    const std::string sums = sha256sum({"report.001", "report.002", "report.003"});
    std::string damaged = set.at("report.002");
    damaged[7] ^= 1;
    for (const std::string link : {"REPORT.002", "Report.002"}) {
        SCOPED_TRACE(link);
        clear();
        files laid = merged(set, {{"report.002", damaged}});
        std::string lines = sums;
        lines.replace(lines.find("  report.002\n") + 2, 10, link);
        // A line for another case of part 1, which is a FIFO: it must neither block nor count.
        lines += std::string(64, '0') + "  REPORT.001\n";
        laid["report.sha256"] = lines;
        for (const auto& [name, bytes] : laid)
            write_file(name, bytes);
        ASSERT_EQ(::link(path("report.002").c_str(), path(link).c_str()), 0);
        ASSERT_EQ(::mkfifo(path("REPORT.001").c_str(), 0644), 0);
        run_result r = run({"report.doc", "-"});
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.err, mismatch("report.002"));
        EXPECT_TRUE(read_file("report.doc") == set.at("report.001") + damaged);
        EXPECT_EQ(modes_of("report.doc"), 0600u) << "a whole found wrong is not private";
        std::vector<std::string> names{link,         "REPORT.001", "report.000", "report.001",
                                       "report.002", "report.003", "report.doc", "report.sha256"};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listing(), names);
        // Without the link the line names no file of the set, and part 2 is not checked.
        ASSERT_EQ(::unlink(path(link).c_str()), 0);
        ASSERT_EQ(::unlink(path("report.doc").c_str()), 0);
        r = run({"report.doc", "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file("report.doc") ==
                    set.at("report.001") + damaged + set.at("report.003"));
        EXPECT_EQ(modes_of("report.doc"), 0644u);
    }
}

}  // namespace
