// Runs the tool under test in a fresh temporary directory and reads back what it left there.
//
// The directory is made in TMPDIR (or /tmp). Where PARVEK_TEST_FILESYSTEM names a filesystem,
// TMPDIR is meant to be on an image of it (tests/loop_filesystem.sh); if that could not be
// mounted, a file "unmounted" beside TMPDIR says why, and every test skips with that reason.
//
// The tool is the one this build made, or the one named by PARVEK_TEST_BINARY (an absolute
// path, e.g. a cross-built parvek.exe), started under the command in PARVEK_TEST_WRAPPER when
// that is set (valgrind, wine, qemu-arm-static). A tool whose name ends in ".exe" writes Windows
// text, so its CR LF line ends are read as LF, and a bare LF from it is a failure.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    std::string raw;  // on a terminal: the bytes it was sent, control sequences and all
};

// What a terminal shows once it has been sent bytes: its lines, each without the spaces at its
// end, the line the cursor is on last (so text that ends with a newline ends with one here).
// Carriage returns, backspaces, cursor moves and erasures act as they do on the screen; other
// control sequences (colours, a hidden cursor, a window title) show nothing.
std::string terminal_screen(const std::string& bytes);

constexpr int WRAPPER_FD = 9;

// The usage text printed before every command-line complaint.
extern const std::string USAGE;
// What --help prints: the usage text, lines on the long options and one that points to the
// manual.
extern const std::string HELP;

// The member of a set: base followed by "." and n in three digits.
std::string member_name(const std::string& base, int n);

// Files by name, each with its bytes: what a test lays out, or expects to find.
using files = std::map<std::string, std::string>;

// The set of base that a split of whole (named whole_name) at part_size makes, index included.
files set_of(const std::string& base, const std::string& whole_name, const std::string& whole,
             std::size_t part_size);

// a with the files of b put in, over those of the same name; a without the file name.
files merged(files a, const files& b);
files without(files a, const std::string& name);

// Bytes that cycle through all 256 values (CR and LF included), shifted by seed.
std::string pattern_bytes(std::size_t size, unsigned seed = 0);

// Bytes without a short period, so parts swapped or repeated cannot pass for the right ones.
std::string random_bytes(std::size_t size, unsigned seed);

// Absolute path of the tool under test.
const std::string& tool_path();

// Why a test cannot set up here what it needs from the tool's platform, or "" where it can.
// A test that needs it begins: if (!reason.empty()) GTEST_SKIP() << reason;
// The tool started with descriptors 0, 1 and 2 all closed.
std::string cannot_close_all_standard_descriptors();
// The tool telling a symbolic link from the file it leads to.
std::string cannot_see_symbolic_links();
// Permission bits on the files the tool creates.
std::string has_no_permission_bits();
// A limit on the size of the files the tool writes.
std::string has_no_file_size_limit();
// A named pipe (FIFO) as a file to read.
std::string cannot_read_a_fifo();
// The tool telling which file its standard output is.
std::string cannot_identify_standard_output();
// Holes left in the files the tool writes where a sparse file it reads has them.
std::string keeps_no_holes();
// Runs of the tool as the unprivileged users OTHER_USER and THIRD_USER.
std::string cannot_run_as_other_users();

// Two unprivileged users, each with a group of the same number and no other group.
constexpr int OTHER_USER = 40001;
constexpr int THIRD_USER = 40002;

// An entry of the scratch directory as a test finds it: a regular file's bytes, or a symbolic
// link's target, and its permission bits. A directory or any other kind is named by kind alone.
struct found_entry {
    enum { regular, link, other } kind = regular;
    std::string bytes;  // of a regular file; the target of a link
    unsigned mode = 0644;

    bool operator==(const found_entry& other) const {
        return kind == other.kind && bytes == other.bytes && (kind == link || mode == other.mode);
    }
};
using found_entries = std::map<std::string, found_entry>;
void PrintTo(const found_entry& entry, std::ostream* os);

// How a run is started, beyond its arguments.
struct run_options {
    std::vector<int> closed;  // of descriptors 0, 1 and 2
    // Standard output goes to this file when it is not empty; out then stays empty.
    std::string out_file;
    bool append_out = false;  // to out_file, as the shell's >> does, instead of emptying it
    // Standard error goes to this file, appended to as by 2>>, when it is not empty; err then
    // holds only what a wrapper reports on WRAPPER_FD.
    std::string err_file;
    bool out_to_broken_pipe = false;  // standard output a pipe that nobody reads
    long long file_size_limit = -1;   // RLIMIT_FSIZE in bytes; negative: none
    // RLIMIT_NOFILE, with every descriptor but 0, 1, 2 (and WRAPPER_FD) closed; negative: none.
    long long descriptor_limit = -1;
    long long address_space_limit = -1;  // RLIMIT_AS in bytes; negative: none
    int umask = -1;                      // negative: the test's own
    int user = -1;                       // run as this user and its group; negative: the test's own
};

// True when the tool under test is a Windows program.
bool windows_tool();

class ParvekTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs parvek with args (program name excluded) inside dir().
    run_result run(const std::vector<std::string>& args);
    // Runs parvek like run, but started with the descriptors in closed (of 0, 1 and 2) closed,
    // and with its standard output going to out_file when that is not empty (out stays empty).
    run_result run_redirected(const std::vector<std::string>& args, const std::vector<int>& closed,
                              const std::string& out_file = "");
    run_result run_with(const std::vector<std::string>& args, const run_options& options);
    // Runs any program (looked up on PATH) inside dir(). The tool itself is started under the
    // command in PARVEK_TEST_WRAPPER, when set (valgrind, wine, qemu), and other programs never
    // are; descriptor WRAPPER_FD then leads to the tool's standard error, even where the test
    // closes that, so the wrapper has a place to report (valgrind --log-fd=9).
    run_result run_program(const std::vector<std::string>& argv);
    // What sha256sum writes for names, in dir(); a failure of it fails the test.
    std::string sha256sum(const std::vector<std::string>& names);
    // Runs parvek like run, but with standard input, output and error on one pseudo-terminal; out
    // is the text the terminal then shows (terminal_screen), raw what it was sent. err stays
    // empty.
    run_result run_on_terminal(const std::vector<std::string>& args);
    // Runs any program like run_program, on a pseudo-terminal as run_on_terminal runs the tool.
    run_result run_program_on_terminal(const std::vector<std::string>& argv);
    // Runs parvek like run, and sends it SIGKILL once delay has passed if it is still running.
    run_result run_killed(const std::vector<std::string>& args, std::chrono::microseconds delay);

    // The scratch directory and a path in it. Before SetUp has made the directory, as after it
    // has skipped, each adds a failure and gives "", which names no file, never "/name".
    std::string path(const std::string& name) const;
    void write_file(const std::string& name, const std::string& bytes);
    std::string read_file(const std::string& name);
    bool exists(const std::string& name);
    // Names of every entry in dir(), recursively, sorted; directories end with '/'.
    std::vector<std::string> listing();
    // Every entry in dir() (not below it), by name, with what it holds and its mode.
    found_entries entries();
    // Removes everything in dir(), for a test that runs several cases in turn.
    void clear();

    const std::string& dir() const;

  private:
    static std::vector<std::string> tool_argv(const std::vector<std::string>& args);
    struct launch : run_options {
        std::chrono::microseconds kill_after{-1};  // negative: never killed
        bool terminal = false;
    };
    run_result execute(const std::vector<std::string>& argv, const launch& how);
    run_result execute_once(std::vector<std::string> argv, const launch& how);

    std::string root_;
    std::string dir_;
};
