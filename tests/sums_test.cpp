// A set that carries its own sums: a split with --sums writes them as sha256sum does, and a join
// that finds them checks every file they name, so that a part cut short or damaged on its way
// never becomes the whole. sha256sum, the oracle, checks what the split writes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

class Sums : public ParvekTest {
  protected:
    // sha256sum -c on the sums file, every line of it well formed and every file there.
    void expect_checked_by_sha256sum(const std::string& sums_file) {
        run_result r = run_program({"sha256sum", "-c", "--strict", "--quiet", sums_file});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    // Every file in the directory is 0644, as laid out under umask 022, but for those named,
    // where the platform has modes.
    void expect_modes(const std::map<std::string, unsigned>& other = {}) {
        if (!has_no_permission_bits().empty()) return;
        for (const std::string& name : listing()) {
            struct stat status;
            ASSERT_EQ(::stat(path(name).c_str(), &status), 0) << name;
            unsigned want = other.count(name) ? other.at(name) : 0644;
            EXPECT_EQ(status.st_mode & 07777, want) << name << " is " << std::oct << status.st_mode;
        }
    }
    // Every file in the directory, by name.
    files contents() {
        files all;
        for (const std::string& name : listing()) {
            if (name.back() != '/') all[name] = read_file(name);
        }
        return all;
    }
};

std::string member(int n) {
    return member_name("d", n);
}

// The set of d.bin, 250000 random bytes, at -100000, and its sums file, changed by each case.
const std::string WHOLE = random_bytes(250000, 21);
const std::string OLD_WHOLE = random_bytes(1000, 22);

// The line of the sums file that names file, or "".
std::string line_of(const std::string& sums, const std::string& file) {
    std::size_t at = sums.find("  " + file + "\n");
    if (at == std::string::npos || at < 64) return "";
    return sums.substr(at - 64, 64 + 2 + file.size() + 1);
}

void erase_line(files& set, const std::string& file) {
    std::string& sums = set["d.sha256"];
    std::string line = line_of(sums, file);
    ASSERT_FALSE(line.empty()) << "no line for " << file << " in:\n" << sums;
    sums.erase(sums.find(line), line.size());
}

std::string hex_of(const files& set, const std::string& file) {
    return line_of(set.at("d.sha256"), file).substr(0, 64);
}

// The set's lines with "./" before each name, as sha256sum writes them for a directory tree
// (find . -type f), and lines for files of the same names in a subdirectory, with other sums.
std::string tree_sums(const files& set) {
    std::string tree;
    for (const char* file : {"d.000", "d.001", "d.002", "d.003", "d.bin"})
        tree += hex_of(set, file) + "  ./" + file + "\n";
    return tree + hex_of(set, "d.001") + "  ./sub/d.bin\n" + hex_of(set, "d.003") +
           "  ./sub/d.002\n" + hex_of(set, "d.000") + "  old/d.001\n";
}

// The set's lines with a directory that is not the set's before each name.
std::string absolute_sums(const files& set) {
    std::string lines;
    for (const char* file : {"d.000", "d.001", "d.002", "d.003", "d.bin"})
        lines += hex_of(set, file) + "  /srv/in/" + file + "\n";
    return lines;
}

struct check_case {
    const char* name;
    void (*change)(files& set);
    std::vector<std::string> options;  // of the join, beyond "-" and "-v"
    int status;
    std::string err;
    // The parts a join without -o lists and holds when it ends; -1: it stops before the listing.
    int joined;
    bool sums_listed = true;
};

void PrintTo(const check_case& c, std::ostream* os) {
    *os << c.name;
}

std::string mismatch(const std::string& name) {
    return "parvek: checksum mismatch in file " + name + "\n";
}

const std::string UNREADABLE = "parvek: cannot read sums in file d.sha256\n";

class Checked : public Sums, public testing::WithParamInterface<std::tuple<check_case, bool>> {};

// Split with --sums, sha256sum -c accepts the set, the set is changed as on its way, and the
// join, without -o or with it over an older whole, ends as the case says. With -o, every failure
// is found before the older whole is emptied, and leaves it byte for byte.
TEST_P(Checked, JoinEndsAsTheSumsSay) {
    const auto& [c, overwrite] = GetParam();
    ::umask(022);
    write_file("d.bin", WHOLE);
    run_result r = run({"d.bin", "--sums", "-100000"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_checked_by_sha256sum("d.sha256");
    ASSERT_EQ(::unlink(path("d.bin").c_str()), 0);

    files set = contents();
    ASSERT_EQ(set.size(), 5u);
    c.change(set);
    clear();
    for (const auto& [name, bytes] : set)
        write_file(name, bytes);
    if (overwrite) write_file("d.bin", OLD_WHOLE);

    std::vector<std::string> args{"d.bin", "-", "-v"};
    if (overwrite) args.push_back("-o");
    args.insert(args.end(), c.options.begin(), c.options.end());
    r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);

    std::string listed = "4 parts => whole\nd.000\n";
    if (c.sums_listed) listed += "d.sha256\n";
    std::string joined;
    for (int n = 1; n <= c.joined; ++n) {
        listed += member(n) + "\n";
        joined += set.count(member(n)) ? set.at(member(n)) : "";
    }
    if (c.status == 0) {
        EXPECT_EQ(r.out, listed);
        EXPECT_TRUE(read_file("d.bin") == WHOLE) << "the joined whole is not the split file";
    } else if (overwrite) {
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(read_file("d.bin") == OLD_WHOLE) << "the older whole was changed";
    } else {
        EXPECT_EQ(r.out, c.joined < 0 ? "" : listed);
        EXPECT_TRUE(read_file("d.bin") == joined)
            << "the whole holds " << read_file("d.bin").size() << " bytes, not the "
            << joined.size() << " of the parts before the failure";
    }
    set["d.bin"] = c.status == 0 ? WHOLE : read_file("d.bin");
    EXPECT_EQ(contents(), set) << "a file of the set was changed";
    // A whole the join made stays private where the join failed.
    if (c.status != 0 && !overwrite) {
        expect_modes({{"d.bin", 0600}});
    } else {
        expect_modes();
    }
}

const check_case CHECKS[] = {
    {"as written", [](files&) {}, {}, 0, "", 3},
    {"a part cut short", [](files& s) { s["d.002"].resize(50000); }, {}, 9, mismatch("d.002"), 2},
    {"a flipped byte in the middle of a part",
     [](files& s) { s["d.002"][50000] ^= 1; },
     {},
     9,
     mismatch("d.002"),
     2},
    {"a part's line missing",
     [](files& s) { erase_line(s, "d.002"); },
     {},
     9,
     mismatch("d.002"),
     2},
    {"a line for another file",
     [](files& s) { s["d.sha256"] += hex_of(s, "d.001") + "  other.txt\n"; },
     {},
     0,
     "",
     3},
    {"a line for another file, which is missing",
     [](files& s) { s["d.sha256"] += hex_of(s, "d.001") + "  d.004\n"; },
     {},
     0,
     "",
     3},
    {"only the whole named, as a download gives it",
     [](files& s) { s["d.sha256"] = line_of(s["d.sha256"], "d.bin"); },
     {},
     0,
     "",
     3},
    {"only the whole named, and a part damaged",
     [](files& s) {
         s["d.sha256"] = line_of(s["d.sha256"], "d.bin");
         s["d.003"][7] ^= 0x40;
     },
     {},
     9,
     mismatch("d.bin"),
     3},
    {"CR LF line ends",
     [](files& s) {
         std::string crlf;
         for (char c : s["d.sha256"])
             crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         s["d.sha256"] = crlf;
     },
     {},
     0,
     "",
     3},
    {"the tag form, upper case, and directories",
     [](files& s) {
         std::string tagged;
         for (const char* file : {"d.000", "d.001", "d.002", "d.003", "d.bin"}) {
             std::string hex = hex_of(s, file);
             for (char& c : hex)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             tagged += "SHA256 (received/" + std::string(file) + ") = " + hex + "\n";
         }
         s["d.sha256"] = tagged;
     },
     {},
     0,
     "",
     3},
    {"a malformed line", [](files& s) { s["d.sha256"] += "not a sum\n"; }, {}, 9, UNREADABLE, -1},
    {"an empty sums file", [](files& s) { s["d.sha256"] = ""; }, {}, 9, UNREADABLE, -1},
    {"--sums without a sums file",
     [](files& s) { s.erase("d.sha256"); },
     {"--sums"},
     3,
     "parvek: cannot open file d.sha256\n",
     -1},
    {"no sums file, no --sums", [](files& s) { s.erase("d.sha256"); }, {}, 0, "", 3, false},
    {"--sums with the set's own sums file", [](files&) {}, {"--sums"}, 0, "", 3},
    {"a sums file for another set only",
     [](files& s) {
         std::string other;
         for (const char* file : {"d.000", "d.001", "d.002", "d.003"})
             other += hex_of(s, file) + "  e" + std::string(file).substr(1) + "\n";
         s["d.sha256"] = other;
     },
     {},
     0,
     "",
     3},
    {"a sums file for another set only, with --sums",
     [](files& s) { s["d.sha256"] = hex_of(s, "d.001") + "  e.001\n"; },
     {"--sums"},
     9,
     UNREADABLE,
     -1},
    {"the index changed",
     [](files& s) { s["d.000"] = "3\nd.iso\n"; },
     {},
     9,
     mismatch("d.000"),
     -1},
    {"only the index named",
     [](files& s) { s["d.sha256"] = line_of(s["d.sha256"], "d.000"); },
     {},
     9,
     mismatch("d.001"),
     1},
    {"two lines for a part that disagree",
     [](files& s) { s["d.sha256"] += hex_of(s, "d.002") + "  ./d.001\n"; },
     {},
     9,
     mismatch("d.001"),
     1},
    {"two lines for a part that agree",
     [](files& s) { s["d.sha256"] += hex_of(s, "d.001") + " *./d.001\n"; },
     {},
     0,
     "",
     3},
    {"two parts of one size swapped",
     [](files& s) { std::swap(s["d.001"], s["d.002"]); },
     {},
     9,
     mismatch("d.001"),
     1},
    {"a damaged part before a missing one",
     [](files& s) {
         s["d.001"][99999] ^= 1;
         s.erase("d.003");
     },
     {},
     9,
     mismatch("d.001"),
     1},
    // A line names a file by its path from the sums file's directory; the last component only
    // counts for a file that no line names by its path.
    {"a tree's sums file: the set by its path, files of the same names elsewhere",
     [](files& s) { s["d.sha256"] = tree_sums(s); },
     {},
     0,
     "",
     3},
    {"a tree's sums file, a part damaged",
     [](files& s) {
         s["d.sha256"] = tree_sums(s);
         s["d.002"][10] ^= 1;
     },
     {},
     9,
     mismatch("d.002"),
     2},
    {"absolute paths, as sha256sum /srv/in/d.* writes them",
     [](files& s) { s["d.sha256"] = absolute_sums(s); },
     {},
     0,
     "",
     3},
    {"absolute paths, a part damaged",
     [](files& s) {
         s["d.sha256"] = absolute_sums(s);
         s["d.002"][10] ^= 1;
     },
     {},
     9,
     mismatch("d.002"),
     2},
    {"a part's line by its path agrees, one elsewhere does not",
     [](files& s) { s["d.sha256"] += hex_of(s, "d.001") + "  elsewhere/d.002\n"; },
     {},
     0,
     "",
     3},
    {"a part's lines only elsewhere, disagreeing",
     [](files& s) {
         std::string two = hex_of(s, "d.002") + "  a/d.002\n" + hex_of(s, "d.001") + "  b/d.002\n";
         erase_line(s, "d.002");
         s["d.sha256"] += two;
     },
     {},
     9,
     mismatch("d.002"),
     2},
    {"a missing part before a damaged one",
     [](files& s) {
         s.erase("d.002");
         s["d.003"][0] ^= 1;
     },
     {},
     3,
     "parvek: cannot open file d.002\n",
     1},
};

INSTANTIATE_TEST_SUITE_P(Cases, Checked,
                         testing::Combine(testing::ValuesIn(CHECKS), testing::Bool()),
                         [](const testing::TestParamInfo<Checked::ParamType>& info) {
                             std::string name = std::get<0>(info.param).name;
                             name += std::get<1>(info.param) ? ", with -o" : "";
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

struct split_case {
    std::size_t whole_size;
    int part_size;
};

void PrintTo(const split_case& c, std::ostream* os) {
    *os << c.whole_size << " bytes at -" << c.part_size;
}

class Written : public Sums, public testing::WithParamInterface<split_case> {};

// The sums file holds what sha256sum writes for the index, each part and the whole, in that
// order; it is listed right after the index. Parts of whole 64 KiB blocks are copied by the
// kernel, and shared on XFS and btrfs, so their sums come from reading them back.
TEST_P(Written, AsSha256sumWritesThemAndTheJoinChecksThem) {
    const split_case& c = GetParam();
    std::string whole = random_bytes(c.whole_size, static_cast<unsigned>(c.part_size));
    write_file("w.bin", whole);
    run_result r = run({"w.bin", "-v", "--sums", "-" + std::to_string(c.part_size)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::size_t parts = (whole.size() + c.part_size - 1) / c.part_size;
    std::vector<std::string> set{"w.000"};
    for (std::size_t n = 1; n <= parts; ++n)
        set.push_back(member_name("w", static_cast<int>(n)));
    std::string listed = "w.000\nw.sha256\n";
    for (std::size_t n = 1; n <= parts; ++n)
        listed += set[n] + "\n";
    // A part made for bytes that turned out not to exist is listed, then deleted.
    if (whole.size() % c.part_size == 0)
        listed += member_name("w", static_cast<int>(parts + 1)) + "\n";
    EXPECT_EQ(r.out, listed + "whole => " + std::to_string(parts + 1) + " parts\n");
    std::vector<std::string> summed = set;
    summed.push_back("w.bin");
    EXPECT_EQ(read_file("w.sha256"), sha256sum(summed));
    expect_checked_by_sha256sum("w.sha256");

    ASSERT_EQ(::rename(path("w.bin").c_str(), path("original").c_str()), 0);
    r = run({"w.bin", "-", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    listed = std::to_string(parts + 1) + " parts => whole\nw.000\nw.sha256\n";
    for (std::size_t n = 1; n <= parts; ++n)
        listed += set[n] + "\n";
    EXPECT_EQ(r.out, listed);
    EXPECT_TRUE(read_file("w.bin") == whole);
    // And over an older whole, read twice.
    write_file("w.bin", "older");
    r = run({"w.bin", "-", "-o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file("w.bin") == whole);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Written,
                         testing::Values(split_case{250000, 100000}, split_case{200000, 100000},
                                         split_case{1, 100000}, split_case{0, 100000},
                                         split_case{65536 * 5 + 1000, 65536},
                                         split_case{65536 * 4, 65536},
                                         split_case{3 * 1048576 + 7, 1048576}));

// A sparse whole's holes become holes of its parts, and of the whole joined from them, where the
// filesystem has holes, and every sum counts their zeros: sha256sum, which reads the zeros,
// checks each part and the whole, and the join, with -o and without, checks the set.
TEST_F(Sums, OfASparseWholeCountItsHolesAsZeros) {
    const std::int64_t whole_size = 24 << 20;
    {
        int fd = ::open(path("s.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, whole_size), 0);
        // Runs of data on and off block boundaries, one across a part boundary, and a hole at the
        // start and the end.
        for (std::int64_t at : {std::int64_t{1} << 20, (std::int64_t{5} << 20) + 123,
                                std::int64_t{8000000} - 700, std::int64_t{17} << 20}) {
            std::string data = random_bytes(100000, static_cast<unsigned>(at));
            ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at),
                      static_cast<ssize_t>(data.size()));
        }
        ASSERT_EQ(::close(fd), 0);
    }
    const std::string whole = read_file("s.bin");
    run_result r = run({"s.bin", "--sums", "-4000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> set{"s.000"};
    for (int n = 1; n <= 7; ++n)
        set.push_back(member_name("s", n));
    std::vector<std::string> summed = set;
    summed.push_back("s.bin");
    EXPECT_EQ(read_file("s.sha256"), sha256sum(summed));
    expect_checked_by_sha256sum("s.sha256");

    ASSERT_EQ(::rename(path("s.bin").c_str(), path("original").c_str()), 0);
    r = run({"s.bin", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file("s.bin") == whole);
    r = run({"s.bin", "-", "-o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file("s.bin") == whole);
}

// A name holding a newline or a backslash is escaped in its line as sha256sum escapes it, and
// read back the same way.
TEST_F(Sums, NamesWithANewlineOrABackslash) {
    if (windows_tool())
        GTEST_SKIP() << "a Windows name holds no newline, and a backslash there "
                        "separates directories";
    for (const std::string base : {"new\nline", "back\\slash", "both\\\n\\n"}) {
        SCOPED_TRACE(base);
        std::string whole = random_bytes(150000, 5);
        write_file(base + ".bin", whole);
        run_result r = run({base + ".bin", "--sums"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string sums = read_file(base + ".sha256");
        EXPECT_EQ(sums, sha256sum({member_name(base, 0), member_name(base, 1), member_name(base, 2),
                                   base + ".bin"}));
        EXPECT_EQ(sums[0], '\\');
        expect_checked_by_sha256sum(base + ".sha256");
        ASSERT_EQ(::unlink(path(base + ".bin").c_str()), 0);
        r = run({base + ".bin", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(base + ".bin") == whole);
        // The escaped lines are read, not passed over: a damaged part is found.
        std::string second = read_file(member_name(base, 2));
        second[0] ^= 1;
        write_file(member_name(base, 2), second);
        r = run({base + ".bin", "-", "-o"});
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.err, mismatch(member_name(base, 2)));
        EXPECT_TRUE(read_file(base + ".bin") == whole);
        clear();
    }
}

// Every form of line that sha256sum -c reads is read, and checked: the two of the text format,
// with any white space before the sum and a tab for the first space, and the tag form, with or
// without the blanks around its parts.
struct line_form {
    const char* name;
    std::string (*line)(const std::string& hex, const std::string& file);
    bool crlf = false;
};

void PrintTo(const line_form& f, std::ostream* os) {
    *os << f.name;
}

class LineForms : public Sums, public testing::WithParamInterface<line_form> {};

TEST_P(LineForms, AreReadAsSha256sumReadsThem) {
    const line_form& f = GetParam();
    ::umask(022);
    write_file("d.bin", WHOLE);
    ASSERT_EQ(run({"d.bin", "--sums", "-100000"}).status, 0);
    files set = contents();
    std::string sums;
    for (const char* file : {"d.000", "d.001", "d.002", "d.003", "d.bin"})
        sums += f.line(hex_of(set, file), file) + (f.crlf ? "\r\n" : "\n");
    write_file("d.sha256", sums);
    expect_checked_by_sha256sum("d.sha256");
    ASSERT_EQ(::unlink(path("d.bin").c_str()), 0);

    run_result r = run({"d.bin", "-", "--sums"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file("d.bin") == WHOLE);
    // The lines are read, not passed over: a damaged part is found, the older whole kept.
    std::string second = set["d.002"];
    second[99] ^= 1;
    write_file("d.002", second);
    write_file("d.bin", OLD_WHOLE);
    r = run({"d.bin", "-", "-o"});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, mismatch("d.002"));
    set["d.bin"] = OLD_WHOLE;
    set["d.002"] = second;
    set["d.sha256"] = sums;
    EXPECT_EQ(contents(), set);
    expect_modes();
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineForms,
    testing::Values(
        line_form{"text", [](const std::string& h, const std::string& f) { return h + "  " + f; }},
        line_form{"binary",
                  [](const std::string& h, const std::string& f) { return h + " *" + f; }},
        line_form{"a tab for the first space",
                  [](const std::string& h, const std::string& f) { return h + "\t " + f; }},
        line_form{"a tab and the binary mark",
                  [](const std::string& h, const std::string& f) { return h + "\t*" + f; }},
        line_form{"blanks before the sum",
                  [](const std::string& h, const std::string& f) { return " \t " + h + "  " + f; }},
        line_form{"upper case hex",
                  [](const std::string& h, const std::string& f) { return upper(h) + "  " + f; }},
        line_form{"CR LF", [](const std::string& h, const std::string& f) { return h + "  " + f; },
                  true},
        line_form{"tag", [](const std::string& h,
                            const std::string& f) { return "SHA256 (" + f + ") = " + h; }},
        line_form{
            "tag without blanks",
            [](const std::string& h, const std::string& f) { return "SHA256(" + f + ")=" + h; }},
        line_form{
            "tag as openssl dgst writes it",
            [](const std::string& h, const std::string& f) { return "SHA256(" + f + ")= " + h; }},
        line_form{"tag with doubled blanks around its equals sign",
                  [](const std::string& h, const std::string& f) {
                      return "SHA256 (" + f + ")  =  " + h;
                  }},
        line_form{"tag with tabs around its equals sign",
                  [](const std::string& h, const std::string& f) {
                      return "SHA256 (" + f + ")\t=\t" + h;
                  }},
        line_form{"tag after blanks",
                  [](const std::string& h,
                     const std::string& f) { return " \tSHA256 (" + f + ") = " + upper(h); }}),
    [](const testing::TestParamInfo<line_form>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// A sums file is a file of the run like the index: a private file gives a private one.
TEST_F(Sums, TheSumsFileHasTheIndexsMode) {
    if (std::string reason = has_no_permission_bits(); !reason.empty()) GTEST_SKIP() << reason;
    write_file("p.bin", random_bytes(1000, 6));
    ASSERT_EQ(::chmod(path("p.bin").c_str(), 0600), 0);
    run_options options;
    options.umask = 022;
    ASSERT_EQ(run_with({"p.bin", "--sums"}, options).status, 0);
    for (const char* name : {"p.000", "p.sha256"}) {
        struct stat status;
        ASSERT_EQ(::stat(path(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
    }
}

// A joined whole gets the bits of the index and the parts, never those of the sums file, which
// holds none of the set's bytes; a whole replaced with -o is narrowed to them alone too.
TEST_F(Sums, TheJoinedWholeTakesNoBitsOfTheSumsFile) {
    if (std::string reason = has_no_permission_bits(); !reason.empty()) GTEST_SKIP() << reason;
    write_file("d.bin", WHOLE);
    ASSERT_EQ(run({"d.bin", "--sums"}).status, 0);
    ASSERT_EQ(::unlink(path("d.bin").c_str()), 0);
    for (const char* name : {"d.000", "d.001", "d.002", "d.003"})
        ASSERT_EQ(::chmod(path(name).c_str(), 0644), 0);
    ASSERT_EQ(::chmod(path("d.sha256").c_str(), 0400), 0);
    run_options options;
    options.umask = 022;
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "over an older whole" : "a new whole");
        if (overwrite) {
            write_file("d.bin", OLD_WHOLE);
            ASSERT_EQ(::chmod(path("d.bin").c_str(), 0644), 0);
        }
        std::vector<std::string> args{"d.bin", "-"};
        if (overwrite) args.push_back("-o");
        run_result r = run_with(args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file("d.bin") == WHOLE);
        struct stat status;
        ASSERT_EQ(::stat(path("d.bin").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u) << std::oct << (status.st_mode & 07777);
        ASSERT_EQ(::stat(path("d.sha256").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0400u);
        if (!overwrite) {
            ASSERT_EQ(::unlink(path("d.bin").c_str()), 0);
        }
    }
}

// A split with -o but without --sums replaces a set whose sums would no longer hold: it removes
// the sums file that names the set's index once the new set is written, and the next join finds
// none. A sums file that does not name the index is the user's own, and stays as it was.
TEST_F(Sums, AnOverwritingSplitRemovesTheSetsOwnSumsFileOnly) {
    write_file("d.bin", WHOLE);
    ASSERT_EQ(run({"d.bin", "--sums"}).status, 0);
    std::string changed = WHOLE;
    changed[123456] ^= 1;
    write_file("d.bin", changed);
    run_result r = run({"d.bin", "-o", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "d.000\nd.001\nd.002\nd.003\nwhole => 4 parts\n");
    EXPECT_FALSE(exists("d.sha256"));
    r = run({"d.out", "-"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string of_the_whole = sha256sum({"d.bin"});
    for (const std::string& own :
         {of_the_whole, sha256sum({"d.001", "d.out"}), std::string("not a sums file\n"),
          std::string(""), "# d.000\n" + of_the_whole}) {
        SCOPED_TRACE(own);
        write_file("d.sha256", own);
        r = run({"d.bin", "-o", "-50000"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file("d.sha256"), own);
    }
}

// A whole named like its own sums file is the whole, never its sums: a split with -o leaves it
// alone, and --sums, which would write over it, is refused before anything is opened.
TEST_F(Sums, AWholeNamedLikeItsSumsFile) {
    // It even reads as the sums of the set's index.
    std::string whole = std::string(64, '0') + "  d.000\n" + random_bytes(1000, 7);
    write_file("d.sha256", whole);
    write_file("d.000", "1\nd.sha256\n");
    run_result r = run({"d.sha256", "-o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("d.sha256"), whole);
    EXPECT_EQ(read_file("d.001"), whole);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"d.sha256", "--sums"},
                                               {"d.sha256", "--sums", "-o"},
                                               {"d.sha256", "-", "--sums", "-o"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "parvek: cannot overwrite file d.sha256\n");
        EXPECT_EQ(read_file("d.sha256"), whole);
        EXPECT_EQ(read_file("d.000"), "1\nd.sha256\n");
    }
    // And a join into it finds no sums file of its own.
    ASSERT_EQ(::unlink(path("d.sha256").c_str()), 0);
    r = run({"d.sha256", "-", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 parts => whole\nd.000\nd.001\n");
    EXPECT_EQ(read_file("d.sha256"), whole);
}

// A sums file reached through a link is read like the index; a directory is no sums file.
TEST_F(Sums, TheSumsFileIsReadThroughALinkAndMustBeAFile) {
    write_file("d.bin", WHOLE);
    ASSERT_EQ(run({"d.bin", "--sums"}).status, 0);
    ASSERT_EQ(::unlink(path("d.bin").c_str()), 0);
    ASSERT_TRUE(fs::create_directory(path("received")));
    ASSERT_EQ(::rename(path("d.sha256").c_str(), path("received/d.sha256").c_str()), 0);
    ASSERT_EQ(::symlink("received/d.sha256", path("d.sha256").c_str()), 0);
    run_result r = run({"d.bin", "-", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4 parts => whole\nd.000\nd.sha256\nd.001\nd.002\nd.003\n");

    ASSERT_EQ(::unlink(path("d.sha256").c_str()), 0);
    ASSERT_TRUE(fs::create_directory(path("d.sha256")));
    r = run({"d.bin", "-", "-o"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "parvek: cannot open file d.sha256\n");
    EXPECT_EQ(read_file("d.bin"), WHOLE);
}

// A FIFO as the sums file is refused without waiting for a writer; an index in a FIFO is read
// as it comes, but cannot be read again to be checked against its sum.
TEST_F(Sums, AFifoIsNeitherASumsFileNorAnIndexToCheck) {
    if (std::string reason = cannot_read_a_fifo(); !reason.empty()) GTEST_SKIP() << reason;
    write_file("d.bin", WHOLE);
    ASSERT_EQ(run({"d.bin", "--sums"}).status, 0);
    ASSERT_EQ(::rename(path("d.sha256").c_str(), path("sums").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("d.sha256").c_str(), 0644), 0);
    run_result r = run({"d.bin", "-", "-o"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "parvek: cannot open file d.sha256\n");
    EXPECT_EQ(read_file("d.bin"), WHOLE);

    ASSERT_TRUE(fs::remove(path("d.sha256")));
    ASSERT_EQ(::rename(path("sums").c_str(), path("d.sha256").c_str()), 0);
    std::string index = read_file("d.000");
    ASSERT_TRUE(fs::remove(path("d.000")));
    ASSERT_EQ(::mkfifo(path("d.000").c_str(), 0644), 0);
    std::thread writer([&] {
        int fd = ::open(path("d.000").c_str(), O_WRONLY);
        if (fd < 0) return;
        [[maybe_unused]] ssize_t written = ::write(fd, index.data(), index.size());
        ::close(fd);
    });
    r = run({"d.bin", "-", "-o"});
    writer.join();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "parvek: cannot open file d.000\n");
    EXPECT_EQ(read_file("d.bin"), WHOLE);
}

// With -o the parts are read twice: once to check them before the older whole is emptied, and
// once to copy them. A part that changes in between is caught as it is copied. The whole here is
// a FIFO, so the copy waits for its reader, which changes part 2 once it has the first byte.
TEST_F(Sums, APartChangedBetweenTheReadAndTheCopyIsCaught) {
    if (std::string reason = cannot_read_a_fifo(); !reason.empty()) GTEST_SKIP() << reason;
    // Part 1 is larger than a pipe holds, so the copy is still in it when the reader has begun.
    std::string whole = random_bytes(900000, 8);
    write_file("d.bin", whole);
    ASSERT_EQ(run({"d.bin", "--sums", "-300000"}).status, 0);
    ASSERT_EQ(::unlink(path("d.bin").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("d.bin").c_str(), 0644), 0);
    std::string second = whole.substr(300000, 300000);
    std::string received;
    std::thread reader([&] {
        int fd = ::open(path("d.bin").c_str(), O_RDONLY);
        if (fd < 0) return;
        char buffer[65536];
        ssize_t got = ::read(fd, buffer, 1);
        if (got > 0) {
            received.append(buffer, 1);
            std::string changed = second;
            changed[150000] ^= 1;
            write_file("d.002", changed);
        }
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
    });
    run_result r = run({"d.bin", "-", "-o", "-v"});
    reader.join();
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, mismatch("d.002"));
    EXPECT_EQ(r.out, "4 parts => whole\nd.000\nd.sha256\nd.001\nd.002\n");
    std::string changed = second;
    changed[150000] ^= 1;
    EXPECT_TRUE(received == whole.substr(0, 300000) + changed)
        << "the whole got " << received.size() << " bytes";
}

}  // namespace
