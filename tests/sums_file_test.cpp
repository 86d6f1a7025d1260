// The sums file's lines, written and read: against a table of lines, and against what
// sha256sum itself writes for awkward names and accepts with -c.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/sha256.h"
#include "fileset/compare_names.h"
#include "fileset/file_set.h"
#include "fileset/sums_file.h"

namespace {

namespace fs = std::filesystem;

// The expected digest of bytes, made with the program's own start, add and finish, which must run
// in that order on one state. The AgainstSha256sum tests hold digests made here against what
// sha256sum prints, so the expectations do not rest on this code alone.
sha256_digest sum_of(const std::string& bytes) {
    sha256_state state;
    sha256_start(state);
    sha256_add(state, bytes.data(), bytes.size());
    return sha256_finish(state);
}

// Reads text as a sums file, from a file of its own.
bool read_text(const std::string& text, std::vector<sums_entry>& entries) {
    // Emptied first, so one vector can serve several calls, as in ReadSumsLimits, without entries
    // of an earlier text being counted again.
    entries.clear();
    // The temporary file is opened in binary update mode and goes away when closed, so carriage
    // returns and NUL bytes in text reach the reader unchanged.
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // one; the failure is recorded above and the function left by hand.
    if (file == nullptr) return false;
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    // C requires a repositioning call between writing and reading on one stream; this one also
    // puts the reader at the first byte.
    std::rewind(file);
    sums_reader reader = start_sums_reader();
    bool readable =
        read_sums(file, reader, [&](const sums_entry& entry) { entries.push_back(entry); });
    // With this check a false result stands for text that was refused, not for a read that failed.
    EXPECT_FALSE(std::ferror(file));
    std::fclose(file);
    return readable;
}

// The line write_sums_line writes for name, read back from a file of its own.
std::string sums_line(const std::string& name, const sha256_digest& digest) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return "";
    write_sums_line(file, name, digest);
    EXPECT_FALSE(std::ferror(file));
    // The file began empty, so the position after writing is the line's length, and the string is
    // sized to take exactly that many bytes.
    std::string line(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(&line[0], 1, line.size(), file), line.size());
    std::fclose(file);
    return line;
}

// Constants of one source file are initialised in the order they are defined, so sum_of is ready
// to use here and H, further down, can copy ABC_HEX. Keep a constant above the ones built from it.
const sha256_digest ABC = sum_of("abc");
const std::string ABC_HEX = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string ABC_UPPER = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// One name and the complete line expected for it, final newline included. The digest is ABC in
// each case, so the cases differ in how the name is written.
struct written_case {
    const char* name;  // as the run names the file
    std::string line;
};

// GoogleTest finds this overload through the namespace of its argument and prints the name when a
// case fails, instead of the raw bytes of the struct. It has to stay in the same namespace as the
// type.
void PrintTo(const written_case& c, std::ostream* os) {
    *os << "'" << c.name << "'";
}

class WrittenLine : public testing::TestWithParam<written_case> {};

// And each line reads back as the file's own name (without its directory) and sum.
TEST_P(WrittenLine, IsSha256sumsTextLineAndReadsBack) {
    const written_case& c = GetParam();
    EXPECT_EQ(sums_line(c.name, ABC), c.line);
    std::vector<sums_entry> entries;
    ASSERT_TRUE(read_text(c.line, entries));
    // Fatal, because the lines below index entries[0].
    ASSERT_EQ(entries.size(), 1u);
    // The expected name has lost its directory but not its odd characters: a name made of "dir/",
    // a backslash, an "n" and a newline must come back as the backslash, the "n" and the newline.
    EXPECT_EQ(entries[0].name, fs::path(c.name).filename().string());
    EXPECT_EQ(entries[0].digest, ABC);
}

// A name with a newline, backslash or carriage return gets a backslash before the sum and is
// escaped; other names are written as they are. The separator is two spaces, so " lead" follows
// the sum after three: two of the line and one of its own. In the UTF-8 names the letter or dot
// after \xa9 is no hex digit, which ends the escape there; a letter from a to f would be taken
// into it.
INSTANTIATE_TEST_SUITE_P(
    Names, WrittenLine,
    testing::Values(written_case{"report.001", ABC_HEX + "  report.001\n"},
                    written_case{"some/dir/report.000", ABC_HEX + "  report.000\n"},
                    written_case{"two  spaces ", ABC_HEX + "  two  spaces \n"},
                    written_case{"*star", ABC_HEX + "  *star\n"},
                    written_case{" lead", ABC_HEX + "   lead\n"},
                    written_case{"new\nline", "\\" + ABC_HEX + "  new\\nline\n"},
                    written_case{"back\\slash", "\\" + ABC_HEX + "  back\\\\slash\n"},
                    written_case{"dir/\\n\n", "\\" + ABC_HEX + "  \\\\n\\n\n"},
                    written_case{"carriage\r", "\\" + ABC_HEX + "  carriage\\r\n"},
                    written_case{"r\xc3\xa9sum\xc3\xa9.doc",
                                 ABC_HEX + "  r\xc3\xa9sum\xc3\xa9.doc\n"}));

// One text, whether it can be read as a sums file, and the names it must yield. A refused case can
// leave names out, since the test returns before comparing them.
struct read_case {
    const char* what;
    std::string text;
    bool readable;
    std::vector<std::string> names = {};  // of the entries, in order; each with the sum of "abc"
};

void PrintTo(const read_case& c, std::ostream* os) {
    *os << c.what;
}

class ReadSums : public testing::TestWithParam<read_case> {};

TEST_P(ReadSums, GivesEveryListedNameOrRefusesTheFile) {
    const read_case& c = GetParam();
    std::vector<sums_entry> entries;
    // Fatal on a mismatch: were an unreadable text accepted, or a good one refused, the comparison
    // of names below would only add noise.
    ASSERT_EQ(read_text(c.text, entries), c.readable);
    // Nothing is claimed about what entries holds after a refusal, so a caller should not count on
    // its being empty.
    if (!c.readable) return;
    std::vector<std::string> names;
    for (const sums_entry& entry : entries) {
        names.push_back(entry.name);
        EXPECT_EQ(entry.digest, ABC) << entry.name;
    }
    // Compares order, duplicates and count at once: the case with two lines for "*a" must yield
    // that name twice.
    EXPECT_EQ(names, c.names);
}

const std::string H = ABC_HEX;

// The accepted cases fix where separators end and names begin. After two spaces a '*' belongs to
// the name, while in " **a" the first star marks binary form and the second is the name's. One
// carriage return before the newline is dropped, so of two the first stays in the name.
// H.substr(1) has 63 digits and H + "0" has 65, one to each side of the 64 required. The NUL is
// added as a std::string because a plain literal would end at it.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadSums,
    testing::Values(
        read_case{"text form", H + "  a.001\n", true, {"a.001"}},
        read_case{"binary form", H + " *a.001\n", true, {"a.001"}},
        read_case{"tag form", "SHA256 (a.001) = " + H + "\n", true, {"a.001"}},
        read_case{"tag form, tight", "SHA256(a.001)=" + H + "\n", true, {"a.001"}},
        read_case{"tag form, tabs", "SHA256 (a.001)\t=\t" + H + "\n", true, {"a.001"}},
        read_case{"tag form, parentheses in the name",
                  "SHA256 (a (1).001) = " + H + "\n",
                  true,
                  {"a (1).001"}},
        read_case{"tag form, escaped", "\\SHA256 (a\\nb\\\\c) = " + H + "\n", true, {"a\nb\\c"}},
        read_case{"upper case hex", ABC_UPPER + "  a.001\n", true, {"a.001"}},
        read_case{"upper case hex, tag form", "SHA256 (a) = " + ABC_UPPER + "\n", true, {"a"}},
        read_case{"CR LF", H + "  a.001\r\n" + H + "  a.002\r\n", true, {"a.001", "a.002"}},
        read_case{"no LF at the end", H + "  a.001\n" + H + "  a.002", true, {"a.001", "a.002"}},
        read_case{"the name keeps its spaces", H + "   a b \n", true, {" a b "}},
        read_case{"a name beginning with '*'", H + "  *a\n" + H + " **a\n", true, {"*a", "*a"}},
        read_case{"a backslash without the escape mark", H + "  a\\nb\n", true, {"a\\nb"}},
        read_case{"escapes", "\\" + H + "  a\\\\b\\nc\\rd\n", true, {"a\\b\nc\rd"}},
        read_case{"directories",
                  H + "  dir/sub/a.001\n" + H + "  ./a.002\n",
                  true,
                  {"dir/sub/a.001", "./a.002"}},
        read_case{"blank lines and comments",
                  "# made by hand\n\n" + H + "  a.001\r\n\r\n#\n" + H + "  a.002\n",
                  true,
                  {"a.001", "a.002"}},
        read_case{"blanks before the sum",
                  "  \t" + H + "  a.001\n \\" + H + "  b\\\\\n",
                  true,
                  {"a.001", "b\\"}},
        read_case{"a tab as the first separator", H + "\t a.001\n", true, {"a.001"}},
        read_case{"empty file", "", false}, read_case{"only a newline", "\n", false},
        read_case{"only comments and blank lines", "# nothing\n\n\r\n", false},
        read_case{"one bad line among good ones", H + "  a.001\nnonsense\n" + H + "  a.002\n",
                  false},
        read_case{"a line of blanks", H + "  a.001\n   \n", false},
        read_case{"an indented comment", H + "  a.001\n  # note\n", false},
        read_case{"one space only", H + " a.001\n", false}, read_case{"no name", H + "  \n", false},
        read_case{"no name, binary", H + " *\n", false},
        read_case{"63 digits", H.substr(1) + "  a.001\n", false},
        read_case{"65 digits", H + "0  a.001\n", false},
        read_case{"a digit that is no hex digit", "g" + H.substr(1) + "  a.001\n", false},
        read_case{"a sum of another length (MD5)", "900150983cd24fb0d6963f7d28e17f72  a.001\n",
                  false},
        read_case{"an unknown escape", "\\" + H + "  a\\tb\n", false},
        read_case{"a lone backslash at the end", "\\" + H + "  ab\\\n", false},
        read_case{"a NUL in the name", H + "  a" + std::string(1, '\0') + "b\n", false},
        read_case{"two CRs", H + "  a.001\r\r\n", true, {"a.001\r"}},
        read_case{"tag form of another hash", "MD5 (a) = 900150983cd24fb0d6963f7d28e17f72\n",
                  false},
        read_case{"tag form in lower case", "sha256 (a) = " + H + "\n", false},
        read_case{"tag form, two spaces before '('", "SHA256  (a) = " + H + "\n", false},
        read_case{"tag form without its closing parenthesis", "SHA256 (a = " + H + "\n", false},
        read_case{"tag form without its equals sign", "SHA256 (a) " + H + "\n", false},
        read_case{"tag form with a blank after the sum", "SHA256 (a) = " + H + " \n", false},
        read_case{"tag form with an empty name", "SHA256 () = " + H + "\n", false},
        read_case{"tag form, unknown escape", "\\SHA256 (a\\tb) = " + H + "\n", false}),
    [](const testing::TestParamInfo<read_case>& info) {
        // GoogleTest takes letters, digits and underscores in a test's name, and the names within
        // a suite must differ. Two descriptions that differ in punctuation alone would become the
        // same name here, so word new cases differently.
        std::string name = info.param.what;
        for (char& c : name) {
            // std::isalnum is undefined for negative values other than EOF, which a plain char can
            // hold; hence the cast.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// A line is read whole however long, up to a limit far past any name: one line longer than that
// makes the file unreadable rather than held in memory.
TEST(ReadSumsLimits, ALineLongerThanTheLimitIsUnreadable) {
    std::vector<sums_entry> entries;
    // The 66 is 64 hex digits and two separator characters, so this line is exactly
    // SUMS_LINE_LIMIT long without its newline.
    std::string longest_name(SUMS_LINE_LIMIT - 66, 'n');
    ASSERT_TRUE(read_text(H + "  " + longest_name + "\n" + H + "  a.001\n", entries));
    // The second entry shows that reading goes on correctly at the line after the longest one.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, longest_name);
    // One more 'n' puts the line one character past the limit, and the good line after it does not
    // save the file.
    EXPECT_FALSE(read_text(H + "  " + longest_name + "n\n" + H + "  a.001\n", entries));
    EXPECT_FALSE(read_text(std::string(SUMS_LINE_LIMIT + 1, '#'), entries));
}

// A failed read is no end of the file: the reader stops, and the stream says why.
TEST(ReadSumsLimits, AFailedReadIsToldByTheStream) {
    // A stream opened for writing cannot be read: the attempt fails and sets the error indicator,
    // which an ordinary end of file does not.
    std::FILE* file = std::fopen("/dev/null", "wb");
    ASSERT_NE(file, nullptr);
    int taken = 0;
    sums_reader reader = start_sums_reader();
    // The result is false here just as for bad text, so a caller has to ask ferror to tell a
    // failed read from a malformed file.
    EXPECT_FALSE(read_sums(file, reader, [&](const sums_entry&) { ++taken; }));
    EXPECT_TRUE(std::ferror(file));
    EXPECT_EQ(taken, 0);
    std::fclose(file);
}

// A name as a sums file lists it, the whole file the run was given, and which member of that
// whole's set the name should be taken for under two ways of matching.
struct member_case {
    const char* listed;
    const char* whole;
    // SUMS_WHOLE for the whole, -1 for no file of the set: the file the name is, read from the
    // sums file's directory, and the one its last component is.
    int by_path;
    // Looks at the last component alone: "elsewhere/report.042" gives 42 here, though by_path is
    // -1 because the directory is another one.
    int by_component;
    // Set where by_path matches once case is ignored but not exactly: "REPORT.001" for
    // "report.doc" expects by_path 1, by_component -1 and this flag.
    bool case_only = false;
};

void PrintTo(const member_case& c, std::ostream* os) {
    *os << "'" << c.listed << "' for '" << c.whole << "'";
}

class MemberListed : public testing::TestWithParam<member_case> {};

TEST_P(MemberListed, ByItsPathFromTheSumsFilesDirectoryAndByItsLastComponent) {
    const member_case& c = GetParam();
    listed_name name = member_listed(c.listed, c.whole);
    EXPECT_EQ(name.by_path, c.by_path);
    EXPECT_EQ(name.case_only, c.case_only);
    EXPECT_EQ(name.by_component, c.by_component);
}

// Listed names are taken from the directory of the sums file, which lies beside the set. For
// "some/dir/report.doc" a bare "report.000" is therefore part 0, while "dir/report.000" would lie
// in some/dir/dir and matches by component alone. The number must have exactly three digits. The
// base name ends at the last dot of the whole path, even one in a directory: "old.d/notes" has the
// base "old", so "old.001" is its part 1, and "notes" alone is not the whole by path.
INSTANTIATE_TEST_SUITE_P(
    Names, MemberListed,
    testing::Values(member_case{"report.000", "report.doc", 0, 0},
                    member_case{"report.001", "report.doc", 1, 1},
                    member_case{"report.999", "report.doc", 999, 999},
                    member_case{"./report.001", "report.doc", 1, 1},
                    member_case{".//./report.001", "report.doc", 1, 1},
                    member_case{"sub/../report.001", "report.doc", 1, 1},
                    member_case{"report.001", "./report.doc", 1, 1},
                    member_case{"elsewhere/report.042", "report.doc", -1, 42},
                    member_case{"../report.042", "report.doc", -1, 42},
                    member_case{"report.000", "some/dir/report.doc", 0, 0},
                    member_case{"dir/report.000", "some/dir/report.doc", -1, 0},
                    member_case{"report.001", "/abs/dir/report.doc", 1, 1},
                    member_case{"/abs/dir/report.001", "/abs/dir/report.doc", 1, 1},
                    member_case{"/abs/dir/report.001", "report.doc", -1, 1},
                    member_case{"/a/report.doc", "b/report.doc", -1, SUMS_WHOLE},
                    member_case{"report.doc", "report.doc", SUMS_WHOLE, SUMS_WHOLE},
                    member_case{"./v.bin", "v.bin", SUMS_WHOLE, SUMS_WHOLE},
                    member_case{"./sub/v.bin", "v.bin", -1, SUMS_WHOLE},
                    member_case{"report.pdf", "report.doc", -1, -1},
                    member_case{"report", "report.doc", -1, -1},
                    member_case{"eport.000", "report.doc", -1, -1},
                    member_case{"xreport.000", "report.doc", -1, -1},
                    member_case{"report.000/x", "report.doc", -1, -1},
                    member_case{"report.0000", "report.doc", -1, -1},
                    member_case{"report.00", "report.doc", -1, -1},
                    member_case{"report.1a1", "report.doc", -1, -1},
                    member_case{"report.sha256", "report.doc", -1, -1},
                    member_case{"old.001", "old.d/notes", 1, 1},
                    member_case{"notes", "old.d/notes", -1, SUMS_WHOLE},
                    member_case{"old.d/notes", "old.d/notes", SUMS_WHOLE, SUMS_WHOLE},
                    member_case{"data.001", "data", 1, 1},
                    member_case{"data", "data", SUMS_WHOLE, SUMS_WHOLE},
                    member_case{".003", ".profile", 3, 3},
                    member_case{".profile", ".profile", SUMS_WHOLE, SUMS_WHOLE},
                    // A whole named like a member of its own set is named by its own line.
                    member_case{"x.001", "x.001", SUMS_WHOLE, SUMS_WHOLE},
                    member_case{"x.999", "x.999", SUMS_WHOLE, SUMS_WHOLE},
                    member_case{"x.998", "x.999", 998, 998},
                    // On POSIX names that differ in case are other names; on a filesystem that
                    // folds case they may be one file's, which only the files can tell.
                    member_case{"REPORT.001", "report.doc", 1, -1, true},
                    member_case{"Report.Doc", "report.doc", SUMS_WHOLE, -1, true},
                    member_case{"sub/REPORT.001", "report.doc", -1, -1}));

// On POSIX a backslash is part of a name, not a directory's end.
TEST(MemberListedHere, ABackslashIsNoSeparator) {
    // In the text the leading backslash marks the line as escaped and each doubled one stands for
    // a single one, so the entry's name is "dir", one backslash, "report.001".
    std::vector<sums_entry> sums;
    ASSERT_TRUE(read_text("\\" + H + "  dir\\\\report.001\n", sums));
    ASSERT_EQ(sums.size(), 1u);
    // The last component is the full name with its backslash, which does not begin with the base
    // "report". With "dir\report.doc" as the whole the base has the backslash too, and both ways
    // of matching find part 1.
    EXPECT_EQ(member_listed(sums[0].name, "report.doc").by_component, -1);
    EXPECT_EQ(member_listed(sums[0].name, "dir\\report.doc").by_path, 1);
    EXPECT_EQ(member_listed(sums[0].name, "dir\\report.doc").by_component, 1);
    // In writing, too, nothing is cut off at the backslash: a directory would have been dropped
    // from the line, but here "dir" stays.
    EXPECT_EQ(sums_line("dir\\report.001", ABC), "\\" + H + "  dir\\\\report.001\n");
}

// A directory, a path read from it, and the plain path expected. The directory is empty or ends
// with its slash, so joining the two needs no separator.
struct lexical_case {
    const char* directory;
    const char* path;
    const char* lexical;
};

void PrintTo(const lexical_case& c, std::ostream* os) {
    *os << "'" << c.path << "' in '" << c.directory << "'";
}

class LexicalPath : public testing::TestWithParam<lexical_case> {};

TEST_P(LexicalPath, DropsDotsAndEmptyComponentsAndTakesDotDotAway) {
    const lexical_case& c = GetParam();
    EXPECT_EQ(lexical_path(c.directory, c.path), c.lexical);
}

// A ".." takes away the component before it: "a/../../b" loses "a" to the first and keeps the
// second, giving "../b". At the root there is nothing to take away, so "/d/" with "../../a" gives
// "/a". An absolute path ignores the directory, and "." alone leaves an empty string.
INSTANTIATE_TEST_SUITE_P(
    Posix, LexicalPath,
    testing::Values(lexical_case{"", "a", "a"}, lexical_case{"", "./a", "a"},
                    lexical_case{"d/", "a", "d/a"}, lexical_case{"d/", "./a", "d/a"},
                    lexical_case{"d/", "../a", "a"}, lexical_case{"", "../a", "../a"},
                    lexical_case{"", "a/../../b", "../b"}, lexical_case{"", "a//b/./c/", "a/b/c"},
                    lexical_case{"d/", "/abs/x", "/abs/x"}, lexical_case{"/", "..", "/"},
                    lexical_case{"/d/", "../../a", "/a"}, lexical_case{"", ".", ""}));

// The extension is cut at the last dot, so "backup.tar.gz" keeps ".tar". The dot may sit in a
// directory's name: "old.d/notes" becomes "old.sha256", in agreement with the "old.001" case of
// MemberListed.
TEST(SumsFileName, IsTheBaseNameWithSha256) {
    EXPECT_EQ(sums_file_name("report.doc"), "report.sha256");
    EXPECT_EQ(sums_file_name("data"), "data.sha256");
    EXPECT_EQ(sums_file_name("backup.tar.gz"), "backup.tar.sha256");
    EXPECT_EQ(sums_file_name("old.d/notes"), "old.sha256");
}

// What a shell command prints, and whether it succeeded.
bool shell(const std::string& command, std::string& out) {
    out.clear();
    // The pipe carries standard output alone; a command whose messages matter has to add 2>&1
    // itself.
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    std::size_t got;
    // Appends by count rather than as a C string, so the output is kept byte for byte whatever it
    // contains.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    // pclose waits for the command and returns its wait status, which is 0 when the command exited
    // with 0. A failure to run or to wait counts as no success.
    return pclose(pipe) == 0;
}

// Holds the program's lines against the real sha256sum on real files. SetUp writes one file for
// each entry of NAMES and stores its digest at the same index in sums_, so the tests walk both
// with one index; sha256sum() lists the files in that order too.
class AgainstSha256sum : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart; what an earlier
        // process with the same id may have left is removed next.
        dir_ = fs::temp_directory_path() / ("parvek-sums-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (std::size_t i = 0; i < NAMES.size(); ++i) {
            // Index and name go into the contents, so each file has a sum of its own and a line
            // paired with the wrong file shows up as a mismatch.
            std::string bytes = "file " + std::to_string(i) + " " + NAMES[i];
            std::FILE* file = std::fopen((dir_ / NAMES[i]).c_str(), "wb");
            // A fatal failure in SetUp skips the test's body, but TearDown still runs and removes
            // the directory.
            ASSERT_NE(file, nullptr) << NAMES[i];
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
            // Buffered bytes may reach the file only on closing, so the result of fclose is part
            // of the check that the file was written.
            ASSERT_EQ(std::fclose(file), 0);
            sums_.push_back(sum_of(bytes));
        }
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }
    // sha256sum run in the directory with options on every file, in NAMES' order.
    std::string sha256sum(const std::string& options) {
        // Changing into the directory lets sha256sum print bare names, and "--" keeps a name from
        // being taken for an option. Within single quotes the shell leaves spaces, stars,
        // backslashes and newlines alone, so a name added to NAMES must not contain a single
        // quote.
        std::string command = "cd '" + dir_.string() + "' && sha256sum " + options + " --";
        for (const std::string& name : NAMES)
            command += " '" + name + "'";
        std::string out;
        EXPECT_TRUE(shell(command, out)) << command;
        return out;
    }

    // Awkward for a line: spaces, a leading '*' or space, a newline, a backslash, a CR,
    // non-ASCII UTF-8, and escapes that are text until a backslash marks the line.
    const std::vector<std::string> NAMES = {"plain.001",
                                            "with space",
                                            "*star",
                                            " lead",
                                            "new\nline",
                                            "back\\slash",
                                            "both\\\nmix",
                                            "carriage\rx",
                                            "\\n",
                                            "tail\\",
                                            "r\xc3\xa9sum\xc3\xa9.doc",
                                            "SHA256 (x) =",
                                            "trailing  "};
    fs::path dir_;
    // GoogleTest makes a new fixture object for each test, so this starts empty and SetUp fills it
    // once.
    std::vector<sha256_digest> sums_;
};

// Our lines are made from full paths and sha256sum's from bare names, so equality also shows that
// write_sums_line drops the directory. The texts are compared whole, which covers escapes,
// separators and line ends.
TEST_F(AgainstSha256sum, WritesTheSameLines) {
    std::string ours;
    for (std::size_t i = 0; i < NAMES.size(); ++i)
        ours += sums_line((dir_ / NAMES[i]).string(), sums_[i]);
    EXPECT_EQ(ours, sha256sum(""));
}

// Its text, binary and tag forms read back as the same names and sums.
TEST_F(AgainstSha256sum, ItsLinesReadBackInEveryForm) {
    // No option gives the text form with two spaces, -b puts a star before the name, and --tag
    // writes "SHA256 (name) = sum". The name "SHA256 (x) =" is there to resemble a tag line
    // itself.
    for (const char* options : {"", "-b", "--tag"}) {
        std::vector<sums_entry> entries;
        ASSERT_TRUE(read_text(sha256sum(options), entries)) << options;
        ASSERT_EQ(entries.size(), NAMES.size()) << options;
        for (std::size_t i = 0; i < NAMES.size(); ++i) {
            EXPECT_EQ(entries[i].name, NAMES[i]) << options;
            EXPECT_EQ(entries[i].digest, sums_[i]) << options << " " << NAMES[i];
        }
    }
}

// The opposite direction to reading back: sha256sum has to accept our lines, undo the escapes and
// find each file by the name it gets.
TEST_F(AgainstSha256sum, ChecksWhatIsWritten) {
    std::string text;
    for (std::size_t i = 0; i < NAMES.size(); ++i)
        text += sums_line(NAMES[i], sums_[i]);
    // Written into the same directory, since the lines hold bare names and sha256sum -c looks them
    // up from where it runs.
    std::FILE* file = std::fopen((dir_ / "set.sha256").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    ASSERT_EQ(std::fclose(file), 0);
    // By default sha256sum only warns about a badly formed line; --strict makes such a line fail
    // the command, so success means that every line was understood.
    std::string out;
    EXPECT_TRUE(shell("cd '" + dir_.string() + "' && sha256sum -c --strict set.sha256", out))
        << out;
    // And a changed byte fails, so the check is a real one.
    file = std::fopen((dir_ / "with space").c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputc('!', file);
    ASSERT_EQ(std::fclose(file), 0);
    // Here the command is expected to fail, and 2>&1 puts its warnings into the text shown if the
    // search below finds no match.
    EXPECT_FALSE(shell("cd '" + dir_.string() + "' && sha256sum -c --strict set.sha256 2>&1", out));
    EXPECT_NE(out.find("with space: FAILED"), std::string::npos) << out;
}

}  // namespace
