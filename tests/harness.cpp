#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

const std::string USAGE =
    "version 1C of 2006 May 1\n"
    "usage: parvek {file} [-] [-v] [-o] [-{size}]\n"
    "where\n"
    "    [-] indicates joining instead of splitting\n"
    "    [-v] enables verbose mode\n"
    "    [-o] allows overwriting of existing files\n"
    "    [-{size}] specifies the maximum size of each file part in bytes\n";

const std::string HELP =
    USAGE +
    "--sums: a split also writes the set's SHA-256 sums, which a join checks\n"
    "--size=SIZE: the size with a unit, as --size=10M for a file past 99.9 MB;\n"
    "    K, M, G, T are powers of 1024, KB, MB, GB, TB powers of 1000\n"
    "--progress: a split or join shows on a terminal how far it has come\n"
    "--sync: a split or join ends only once every file it wrote is on its device\n"
    "manual: man parvek (Windows: parvek.html beside parvek.exe)\n";

std::string member_name(const std::string& base, int n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", n);
    return base + suffix;
}

files set_of(const std::string& base, const std::string& whole_name, const std::string& whole,
             std::size_t part_size) {
    std::size_t count = (whole.size() + part_size - 1) / part_size;
    files set{{member_name(base, 0), std::to_string(count) + "\n" + whole_name + "\n"}};
    for (std::size_t n = 1; n <= count; ++n)
        set[member_name(base, static_cast<int>(n))] = whole.substr((n - 1) * part_size, part_size);
    return set;
}

files merged(files a, const files& b) {
    for (const auto& [name, bytes] : b)
        a[name] = bytes;
    return a;
}

files without(files a, const std::string& name) {
    a.erase(name);
    return a;
}

std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + seed + i / 256) & 0xFF);
    }
    return bytes;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}

const std::string& tool_path() {
    static const std::string path = [] {
        const char* given = std::getenv("PARVEK_TEST_BINARY");
        return std::string(given != nullptr && *given != '\0' ? given : PARVEK_BINARY);
    }();
    return path;
}

bool windows_tool() {
    const std::string& tool = tool_path();
    std::string suffix = tool.size() >= 4 ? tool.substr(tool.size() - 4) : "";
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix == ".exe";
}

namespace {

// What is left in file, read in blocks: a byte at a time takes minutes in an unoptimised build.
std::string whole_stream(std::ifstream& file) {
    std::ostringstream bytes;
    if (file.peek() != std::ifstream::traits_type::eof()) bytes << file.rdbuf();
    return bytes.str();
}

// CR LF ends a line of Windows text; a LF without its CR would be a line the tool wrote as
// binary, which no Windows program reading it expects.
std::string from_windows_text(const std::string& text, const char* stream) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            ADD_FAILURE() << "bare LF at byte " << i << " of the tool's " << stream << ":\n"
                          << text;
        }
        lines += text[i];
    }
    return lines;
}

// Reads what the child writes to the terminal until it has ended and nothing is left. A process
// it leaves behind may keep the terminal open, so its end is watched, not the terminal's.
std::string read_terminal(int master, pid_t child) {
    std::string bytes;
    bool ended = false;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        int polled = ::poll(&ready, 1, ended ? 0 : 50);
        if (polled > 0) {
            char buffer[4096];
            ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            break;  // EIO: no process has the terminal open any more
        }
        if (polled < 0 && errno == EINTR) continue;
        if (ended) break;
        // Leaves the child to be waited for by the caller.
        siginfo_t info{};
        ended =
            ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child;
    }
    return bytes;
}

}  // namespace

std::string terminal_screen(const std::string& bytes) {
    std::vector<std::vector<std::string>> rows(1);
    std::size_t row = 0;
    std::size_t column = 0;
    auto line = [&]() -> std::vector<std::string>& {
        if (rows.size() <= row) rows.resize(row + 1);
        return rows[row];
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            ++row;
        } else if (c == '\b') {
            column = column > 0 ? column - 1 : 0;
        } else if (c == '\t') {
            column = column / 8 * 8 + 8;
        } else if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            // A control sequence: parameters, then the letter that says what to do.
            std::size_t end = i + 2;
            while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end])))
                ++end;
            if (end == bytes.size()) break;
            std::string parameters = bytes.substr(i + 2, end - i - 2);
            std::vector<std::size_t> numbers;
            std::istringstream fields(parameters[0] == '?' ? "" : parameters);
            for (std::string field; std::getline(fields, field, ';');)
                numbers.push_back(field.empty() ? 0 : std::stoul(field));
            std::size_t n = numbers.empty() || numbers[0] == 0 ? 1 : numbers[0];
            std::size_t what = numbers.empty() ? 0 : numbers[0];
            switch (bytes[end]) {
                case 'C':
                    column += n;
                    break;
                case 'D':
                    column = column > n ? column - n : 0;
                    break;
                case 'A':
                    row = row > n ? row - n : 0;
                    break;
                case 'B':
                    row += n;
                    break;
                case 'G':
                    column = n - 1;
                    break;
                case 'H':
                case 'f':
                    row = n - 1;
                    column = numbers.size() > 1 && numbers[1] > 0 ? numbers[1] - 1 : 0;
                    break;
                case 'K':
                    if (what == 0 && line().size() > column) line().resize(column);
                    if (what == 1) {
                        for (std::size_t k = 0; k <= column && k < line().size(); ++k)
                            line()[k] = " ";
                    }
                    if (what == 2) line().clear();
                    break;
                case 'J':
                    if (what == 2 || what == 3) {
                        rows.assign(1, {});
                        row = 0;
                    } else if (what == 0) {
                        if (line().size() > column) line().resize(column);
                        rows.resize(row + 1);
                    }
                    break;
                default:  // colours, modes such as a hidden cursor: nothing on the screen
                    break;
            }
            i = end;
        } else if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == ']') {
            // An operating system command, such as a window title, up to BEL or ESC backslash.
            std::size_t end = bytes.find_first_of("\a\x1b", i + 2);
            if (end == std::string::npos) break;
            i = bytes[end] == '\a' ? end : end + 1;
        } else if (c == 0x1b) {
            ++i;
        } else if (c >= 0x20 && (c & 0xC0) != 0x80) {
            // A character, with the bytes that continue it in UTF-8.
            std::string character(1, bytes[i]);
            while (i + 1 < bytes.size() &&
                   (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80)
                character += bytes[++i];
            if (line().size() <= column) line().resize(column + 1, " ");
            line()[column++] = character;
        }
    }
    line();
    std::size_t last = row;
    for (std::size_t r = row; r < rows.size(); ++r) {
        if (!rows[r].empty()) last = r;
    }
    std::string shown;
    for (std::size_t r = 0; r <= last; ++r) {
        std::string text;
        for (const std::string& character : rows[r])
            text += character;
        text.erase(text.find_last_not_of(' ') + 1);
        shown += text;
        if (r < last) shown += '\n';
    }
    return shown;
}

std::string cannot_close_all_standard_descriptors() {
    if (!windows_tool()) return "";
    // Seen under wine 8: descriptor 0 was the current directory, 1 the wineserver's socket and
    // 2 a pipe of its own; the tool's first message then killed or hung it.
    return "a Windows program here gets its standard handles from wine's descriptors 0 to 2, "
           "which wine takes for its own socket and pipes when all three start closed";
}

std::string cannot_see_symbolic_links() {
    if (!windows_tool()) return "";
    return "wine shows a Windows program a Unix symbolic link as the file it leads to, so no "
           "Windows program here can tell the link from that file";
}

std::string has_no_permission_bits() {
    if (!windows_tool()) return "";
    return "Windows files have no Unix permission bits; wine makes every file it creates with "
           "its own";
}

std::string has_no_file_size_limit() {
    if (!windows_tool()) return "";
    return "Windows has no file size limit; under wine the limit would bind wine's own server "
           "and registry files";
}

std::string cannot_read_a_fifo() {
    if (!windows_tool()) return "";
    // Seen under wine 8: a read of a FIFO whose writer is still writing came back empty, and
    // the split took it for the end.
    return "Windows has no named pipe among its files; under wine a Unix FIFO reads as a file "
           "that can end before its writer is done";
}

std::string keeps_no_holes() {
    if (!windows_tool()) return "";
    return "the Windows tool looks for no holes in a sparse file and writes its zeros";
}

std::string cannot_identify_standard_output() {
    if (!windows_tool()) return "";
    // Seen under wine 8: GetFileInformationByHandle fails on the standard output handle that
    // wine makes of an inherited Unix descriptor, though the same file opened by name works.
    return "wine cannot identify a standard handle that it inherits from a Unix descriptor";
}

namespace {

std::string temporary_directory() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

std::string cannot_run_as_other_users() {
    if (std::string reason = has_no_permission_bits(); !reason.empty()) return reason;
    if (::geteuid() != 0) return "only root can start the tool as another user";
    // A private directory on the way to the tool, or to the scratch directories, keeps the
    // other users out: the user finds out for itself, once.
    static const std::string unreachable = [] {
        std::string tool = tool_path();
        std::string tmp = temporary_directory();
        std::fflush(nullptr);
        pid_t child = ::fork();
        if (child == 0) {
            gid_t group = OTHER_USER;
            uid_t user = OTHER_USER;
            bool reached = ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 &&
                           ::setresuid(user, user, user) == 0 &&
                           ::access(tool.c_str(), X_OK) == 0 && ::access(tmp.c_str(), X_OK) == 0;
            ::_exit(reached ? 0 : 1);
        }
        int status = -1;
        if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) {
            return "user " + std::to_string(OTHER_USER) + " cannot reach the tool " + tool +
                   " or the directory " + tmp + ": a directory on the way is private";
        }
        return std::string();
    }();
    return unreachable;
}

void ParvekTest::SetUp() {
    // The tool runs in the test's own directory, so a relative path would name nothing there.
    ASSERT_TRUE(fs::path(tool_path()).is_absolute())
        << "PARVEK_TEST_BINARY must be an absolute path, not " << tool_path();
    ASSERT_TRUE(fs::is_regular_file(tool_path())) << "no tool at " << tool_path();
    std::string tmp_dir = temporary_directory();
    if (const char* filesystem = std::getenv("PARVEK_TEST_FILESYSTEM")) {
        std::ifstream note(tmp_dir + "/../unmounted");
        std::string why;
        if (note.is_open() || !fs::is_directory(tmp_dir)) {
            std::getline(note, why);
            GTEST_SKIP() << "no " << filesystem << " image for TMPDIR " << tmp_dir << ": "
                         << (why.empty() ? "it does not exist" : why);
        }
    }
    std::string pattern = tmp_dir + "/parvek-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
    root_ = buffer.data();
    dir_ = root_ + "/work";
    fs::create_directory(dir_);
}

void ParvekTest::TearDown() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::vector<std::string> ParvekTest::tool_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

run_result ParvekTest::run(const std::vector<std::string>& args) {
    return run_program(tool_argv(args));
}

run_result ParvekTest::run_redirected(const std::vector<std::string>& args,
                                      const std::vector<int>& closed, const std::string& out_file) {
    run_options options;
    options.closed = closed;
    options.out_file = out_file;
    return run_with(args, options);
}

run_result ParvekTest::run_with(const std::vector<std::string>& args, const run_options& options) {
    launch how;
    static_cast<run_options&>(how) = options;
    return execute(tool_argv(args), how);
}

run_result ParvekTest::run_program(const std::vector<std::string>& argv) {
    return execute(argv, launch{});
}

std::string ParvekTest::sha256sum(const std::vector<std::string>& names) {
    std::vector<std::string> argv{"sha256sum", "--"};
    argv.insert(argv.end(), names.begin(), names.end());
    run_result r = run_program(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

run_result ParvekTest::run_on_terminal(const std::vector<std::string>& args) {
    launch how;
    how.terminal = true;
    return execute(tool_argv(args), how);
}

run_result ParvekTest::run_program_on_terminal(const std::vector<std::string>& argv) {
    launch how;
    how.terminal = true;
    return execute(argv, how);
}

run_result ParvekTest::run_killed(const std::vector<std::string>& args,
                                  std::chrono::microseconds delay) {
    launch how;
    how.kill_after = delay;
    return execute(tool_argv(args), how);
}

run_result ParvekTest::execute(const std::vector<std::string>& argv, const launch& how) {
    run_result result = execute_once(argv, how);
    // The tool ends with status 1 only for its command line, before it touches a file, and then
    // says why; under wine, a run has been seen to end with 1 and say nothing, about once in a
    // few thousand, with no trace of the tool having started. Such a run is made once more.
    if (windows_tool() && argv[0] == tool_path() && result.status == 1 && result.out.empty() &&
        result.err.empty() && result.raw.empty()) {
        RecordProperty("wine_silent_status_1", 1);
        result = execute_once(argv, how);
    }
    return result;
}

run_result ParvekTest::execute_once(std::vector<std::string> argv, const launch& how) {
    // Its output files and working directory live in the scratch directory.
    if (dir().empty()) return run_result{};
    // The wrapper must not reach programs used as oracles, only the tool under test.
    const char* wrapper = std::getenv("PARVEK_TEST_WRAPPER");
    bool is_tool = argv[0] == tool_path();
    bool wrapped = wrapper != nullptr && is_tool;
    if (wrapped) {
        std::istringstream words(wrapper);
        argv.insert(argv.begin(), std::istream_iterator<std::string>(words), {});
    }
    std::string out_name = root_ + "/stdout";
    std::string err_name = root_ + "/stderr";
    int master = -1;
    int slave = -1;
    if (how.terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal: " << std::strerror(errno);
        return run_result{};
    }
    // Another user must reach the test's directory, which mkdtemp made private.
    if (how.user >= 0 && ::chmod(root_.c_str(), 0755) != 0) {
        ADD_FAILURE() << "cannot open " << root_ << " to other users";
        return run_result{};
    }
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        if (how.terminal) {
            // The terminal becomes the controlling one of a session of the tool's own.
            if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, 0) < 0 ||
                ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0 ||
                (wrapped && ::dup2(slave, WRAPPER_FD) < 0) || ::chdir(dir_.c_str()) != 0) {
                ::_exit(126);
            }
            ::close(master);
            if (slave > 2 && slave != WRAPPER_FD) ::close(slave);
        } else {
            const std::string& out_target = how.out_file.empty() ? out_name : how.out_file;
            int out = ::open(out_target.c_str(),
                             O_WRONLY | O_CREAT | (how.append_out ? O_APPEND : O_TRUNC), 0644);
            int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err_to = how.err_file.empty()
                             ? err
                             : ::open(how.err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out < 0 || err < 0 || err_to < 0 || ::dup2(out, 1) < 0 || ::dup2(err_to, 2) < 0 ||
                (wrapped && ::dup2(err, WRAPPER_FD) < 0) || ::chdir(dir_.c_str()) != 0) {
                ::_exit(126);
            }
            if (out > 2 && out != WRAPPER_FD) ::close(out);
            if (err > 2 && err != WRAPPER_FD) ::close(err);
            if (err_to != err && err_to > 2 && err_to != WRAPPER_FD) ::close(err_to);
        }
        int pipe_ends[2];
        if (how.out_to_broken_pipe && (::pipe(pipe_ends) != 0 || ::dup2(pipe_ends[1], 1) < 0 ||
                                       ::close(pipe_ends[0]) != 0 || ::close(pipe_ends[1]) != 0)) {
            ::_exit(126);
        }
        // Whatever the test runner ignores, the tool must meet these signals as a shell
        // would start it.
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        if (how.file_size_limit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(how.file_size_limit);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (how.descriptor_limit >= 0) {
            // Only what a shell would hand on: nothing the test itself holds counts.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != WRAPPER_FD || !wrapped) ::close(fd);
            }
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(how.descriptor_limit);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }

        if (how.umask >= 0) ::umask(static_cast<mode_t>(how.umask));
        if (how.user >= 0) {
            gid_t group = static_cast<gid_t>(how.user);
            uid_t user = static_cast<uid_t>(how.user);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
                ::setresuid(user, user, user) != 0) {
                ::_exit(126);
            }
        }
        for (int fd : how.closed)
            ::close(fd);
        std::vector<char*> pointers;
        for (const std::string& a : argv)
            pointers.push_back(const_cast<char*>(a.c_str()));
        pointers.push_back(nullptr);
        // Last: the limit binds the tool from its start, and nothing of the test's before, which
        // this copy of the test's process may already exceed: nothing is allocated past it.
        if (how.address_space_limit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(how.address_space_limit);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
            ::execv(pointers[0], pointers.data());
            static const char why[] = "cannot execute the tool under the address space limit\n";
            [[maybe_unused]] ssize_t ignored = ::write(2, why, sizeof why - 1);
            ::_exit(127);
        }
        // execvp would hand a binary of a foreign architecture to the shell as a script.
        if (argv[0].find('/') != std::string::npos) {
            ::execv(pointers[0], pointers.data());
        } else {
            ::execvp(pointers[0], pointers.data());
        }
        // Said on the child's standard error, so a tool that cannot start explains itself.
        std::string why = "cannot execute " + argv[0] + ": " + std::strerror(errno) + "\n";
        [[maybe_unused]] ssize_t ignored = ::write(2, why.data(), why.size());
        ::_exit(127);
    }
    run_result result;
    if (how.terminal) {
        ::close(slave);
        if (child > 0) result.raw = read_terminal(master, child);
        result.out = terminal_screen(result.raw);
        ::close(master);
    }
    if (child > 0 && how.kill_after.count() >= 0) {
        std::this_thread::sleep_for(how.kill_after);
        // An exited child stays a zombie until waited for, so the pid cannot be reused yet.
        ::kill(child, SIGKILL);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot run " << argv[0];
        return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (how.terminal) return result;
    if (how.out_file.empty() && !how.out_to_broken_pipe) {
        std::ifstream out_file(out_name, std::ios::binary);
        result.out = whole_stream(out_file);
    }
    std::ifstream err_file(err_name, std::ios::binary);
    result.err = whole_stream(err_file);
    if (is_tool && windows_tool()) {
        result.out = from_windows_text(result.out, "standard output");
        result.err = from_windows_text(result.err, "standard error");
    }
    return result;
}

const std::string& ParvekTest::dir() const {
    if (dir_.empty()) ADD_FAILURE() << "no scratch directory: the test went on without one";
    return dir_;
}

std::string ParvekTest::path(const std::string& name) const {
    if (dir().empty()) return std::string();
    return dir_ + "/" + name;
}

void ParvekTest::write_file(const std::string& name, const std::string& bytes) {
    std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << "cannot write " << name;
}

std::string ParvekTest::read_file(const std::string& name) {
    std::ifstream file(path(name), std::ios::binary);
    EXPECT_TRUE(file.good()) << "cannot read " << name;
    return whole_stream(file);
}

bool ParvekTest::exists(const std::string& name) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path(name), ignored));
}

std::vector<std::string> ParvekTest::listing() {
    std::vector<std::string> names;
    if (dir().empty()) return names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_)) {
        std::string name = entry.path().lexically_relative(dir_).string();
        // Never through a link: the kernel may refuse to follow one (fs.protected_symlinks).
        if (fs::is_directory(entry.symlink_status())) name += '/';
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void PrintTo(const found_entry& entry, std::ostream* os) {
    if (entry.kind == found_entry::link) {
        *os << "a link to " << entry.bytes;
    } else if (entry.kind == found_entry::other) {
        *os << "no regular file";
    } else {
        *os << entry.bytes.size() << " bytes";
        if (entry.bytes.size() <= 40) *os << " \"" << entry.bytes << "\"";
        *os << ", mode " << std::oct << entry.mode << std::dec;
    }
}

found_entries ParvekTest::entries() {
    found_entries found;
    if (dir().empty()) return found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
        std::string name = entry.path().filename().string();
        struct stat status;
        if (::lstat(entry.path().c_str(), &status) != 0) {
            ADD_FAILURE() << "cannot look at " << name;
            continue;
        }
        found_entry& e = found[name];
        e.mode = status.st_mode & 07777;
        if (S_ISLNK(status.st_mode)) {
            e.kind = found_entry::link;
            e.bytes = fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(status.st_mode)) {
            e.bytes = read_file(name);
        } else {
            e.kind = found_entry::other;
        }
    }
    return found;
}

void ParvekTest::clear() {
    if (dir().empty()) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
        fs::remove_all(entry.path());
    }
}
