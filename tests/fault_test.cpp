// Makes the tool's system calls fail for real, one at a time, under strace, and kills it at
// random moments. Every failure must end with its own status and message and leave behind only
// what was complete before it. Which call to fail is taken from a traced run of the same
// command, never counted by hand, so the copy buffer's size may change freely.
//
// Bytes take one of three paths. A range that starts on a block boundary of both files is
// cloned (the FICLONERANGE ioctl) where the filesystem shares blocks; elsewhere the first clone
// request is refused, and the tool asks no more, but copies such ranges in the kernel
// (copy_file_range) on tmpfs. Every other range is read and written through memory.
// Part sizes of a whole number of 64 KiB blocks are aligned; one byte more, unaligned, but for a
// join's part 1, which starts at the whole file's offset 0. On tmpfs the kernel also copies
// ranges off a block boundary when they are large: parts of 4 MiB and a byte (large) are copied
// there, by their size in a split and, in a join, each part that holds that much. A sparse whole
// file (or sparse parts) of unaligned parts has holes that the tool passes over (lseek with
// SEEK_HOLE and SEEK_DATA), writing none of their zeros. Each run checks from its trace which
// path its bytes took.

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

std::string member(int n) {
    return member_name("data", n);
}

// The number of a member of the data set, or -1 for any other file.
int member_number(const std::string& name) {
    if (name.size() != 8 || name.compare(0, 5, "data.") != 0) return -1;
    int n = 0;
    for (char c : name.substr(5)) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// One system call the traced tool made on a file in the test directory.
struct traced_call {
    std::string syscall;
    std::string file;    // relative to the test directory
    std::string target;  // the file a clone request writes; file is the one it reads
    int part = 0;        // the part file opened most recently, 0 before any
    int opened = 0;      // how many times the file has been opened, this call included
    long result = 0;
    long length = 0;        // of a clone request
    bool seek_set = false;  // an lseek to a given offset, not one that asks where it is
    bool injected = false;
};

// The file in the test directory, relative to it, "." for the directory itself; "" for any
// other.
std::string in_directory(const std::string& file, const std::string& dir) {
    if (file.compare(0, dir.size() + 1, dir + "/") == 0) return file.substr(dir.size() + 1);
    if (file == dir) return ".";
    return file.empty() || file[0] == '/' ? "" : file;
}

// Reads the "PID name(args) = result" lines of `strace -f -y -o log`. Files are named by the
// quoted path of openat and unlink, and by the <path> strace shows after a descriptor.
std::vector<traced_call> parse_trace(const std::string& log, const std::string& dir) {
    std::vector<traced_call> calls;
    std::ifstream in(log);
    std::string line;
    int part = 0;
    std::map<std::string, int> opened;
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of("0123456789 ");
        std::size_t open = line.find('(', start);
        if (start == std::string::npos || open == std::string::npos) continue;
        traced_call call;
        call.syscall = line.substr(start, open - start);
        if (call.syscall.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
            std::string::npos) {
            continue;
        }
        std::vector<std::string> files;
        if (call.syscall == "openat" || call.syscall == "unlink") {
            std::size_t quote = line.find('"', open);
            if (quote == std::string::npos) continue;
            files.push_back(line.substr(quote + 1, line.find('"', quote + 1) - quote - 1));
        } else {
            // Each descriptor argument: digits right after "(", ", " or a field's "=", then
            // <path>.
            for (std::size_t left = line.find('<', open); left != std::string::npos;
                 left = line.find('<', left + 1)) {
                std::size_t digits = line.find_last_not_of("0123456789", left - 1);
                if (digits == left - 1 ||
                    (line[digits] != '(' && line[digits] != ' ' && line[digits] != '=')) {
                    continue;
                }
                files.push_back(line.substr(left + 1, line.find('>', left) - left - 1));
            }
        }
        // A clone request is made on the target and names its source inside.
        if (call.syscall == "ioctl") {
            if (line.find("FICLONERANGE") == std::string::npos || files.size() != 2) continue;
            std::swap(files[0], files[1]);
            std::size_t length = line.find("src_length=");
            if (length != std::string::npos)
                call.length = std::strtol(line.c_str() + length + 11, nullptr, 10);
        }
        if (files.empty()) continue;
        call.file = in_directory(files[0], dir);
        if (call.file.empty()) continue;
        if (files.size() > 1) call.target = in_directory(files[1], dir);
        std::size_t equals = line.rfind(" = ");
        if (equals != std::string::npos)
            call.result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
        call.seek_set = call.syscall == "lseek" && line.find("SEEK_SET") != std::string::npos;
        call.injected = line.find("(INJECTED)") != std::string::npos;
        if (call.syscall == "openat" && member_number(call.file) > 0)
            part = member_number(call.file);
        call.part = part;
        call.opened = opened[call.file] += call.syscall == "openat" ? 1 : 0;
        calls.push_back(call);
    }
    return calls;
}

bool is_clone(const traced_call& call) {
    return call.syscall == "ioctl";
}

// The bytes that reached the files a run wrote, by path, and the clone requests it made.
struct paths {
    long cloned = 0;
    long copied = 0;  // by copy_file_range
    long memory = 0;
    std::size_t requests = 0;  // clone requests, granted or not

    long kernel() const {
        return cloned + copied;
    }
};

paths bytes_by_path(const std::vector<traced_call>& calls,
                    const std::vector<std::string>& targets) {
    paths taken;
    for (const traced_call& call : calls) {
        taken.requests += is_clone(call);
        bool by_kernel = is_clone(call) || call.syscall == "copy_file_range";
        const std::string& written = by_kernel ? call.target : call.file;
        if (std::find(targets.begin(), targets.end(), written) == targets.end()) continue;
        if (is_clone(call) && call.result == 0) taken.cloned += call.length;
        if (call.syscall == "copy_file_range" && call.result > 0) taken.copied += call.result;
        if (call.syscall == "write" && call.result > 0) taken.memory += call.result;
    }
    return taken;
}

// Why two files in dir cannot share blocks, or "" where they can.
std::string cannot_clone_in(const std::string& dir) {
    std::string from = dir + "/clone-probe.in";
    std::string to = dir + "/clone-probe.out";
    int in = ::open(from.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string bytes(65536, 'k');
    std::string why;
    if (in < 0 || out < 0 || ::write(in, bytes.data(), bytes.size()) != 65536) {
        why = "cannot make the probe files in " + dir;
    } else if (::ioctl(out, FICLONE, in) != 0) {
        why = "the filesystem of " + dir + " shares no blocks: FICLONE fails with " +
              std::strerror(errno);
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    ::unlink(from.c_str());
    ::unlink(to.c_str());
    return why;
}

// What a file must hold after a run: nothing, exactly these bytes, or a prefix of them.
struct file_state {
    enum { absent, exact, prefix } kind = absent;
    std::string bytes;
    std::size_t at_least = 0;  // a prefix holds at least this many bytes
    bool short_of = false;     // a prefix must not be all of bytes
};

file_state exactly(std::string bytes) {
    return {file_state::exact, std::move(bytes)};
}

file_state prefix_of(std::string bytes, std::size_t at_least, bool short_of) {
    return {file_state::prefix, std::move(bytes), at_least, short_of};
}

struct outcome {
    int status = 0;
    std::string err;
    std::string out;
    std::map<std::string, file_state> files;  // every file that must be in the directory
};

enum class command { split, split_over_old_set, split_on_boundary, join, join_over_old_whole };

// The path the copy is meant to take: part sizes decide it.
enum class path { unaligned, aligned, large, sparse };

// The least a range off a block boundary holds for the tool to copy it in the kernel (tmpfs).
constexpr std::size_t LEAST_COPIED_ANYWHERE = std::size_t{4} << 20;

const char* describe(command c) {
    switch (c) {
        case command::split:
            return "split";
        case command::split_over_old_set:
            return "split -o over an older set";
        case command::split_on_boundary:
            return "split of a whole number of parts";
        case command::join:
            return "join";
        case command::join_over_old_whole:
            return "join -o over an older whole";
    }
    return "";
}

const char* describe(path p) {
    if (p == path::large) return "large unaligned";
    if (p == path::sparse) return "sparse";
    return p == path::aligned ? "aligned" : "unaligned";
}

struct fault_case {
    command cmd;
    path copy;
    const char* syscall;
    std::vector<const char*> errors;
    std::vector<std::string> files;  // files the call must be seen on, at least
};

void PrintTo(const fault_case& c, std::ostream* os) {
    *os << describe(c.cmd) << ", " << describe(c.copy) << ", " << c.syscall;
}

class Traced : public ParvekTest {
  protected:
    void SetUp() override {
        ParvekTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        run_result probe = run_program({"strace", "-f", "-o", "/dev/null", "true"});
        if (probe.status != 0) {
            std::string why =
                "strace cannot trace a child here (strace missing, or ptrace not "
                "permitted), status " +
                std::to_string(probe.status) + ": " + probe.err;
            if (std::getenv("PARVEK_REQUIRE_PTRACE") != nullptr) FAIL() << why;
            GTEST_SKIP() << why;
        }
        real_dir_ = fs::canonical(dir()).string();
        log_ = path("../strace.log");
        static const std::string why_not = cannot_clone_in(dir());
        clones_ = why_not.empty();
        clones_why_not_ = why_not;
        struct statfs facts;
        copies_ = !clones_ && ::statfs(dir().c_str(), &facts) == 0 && facts.f_type == TMPFS_MAGIC;
    }

    // The command that runs parvek under strace with options, its log going to log_.
    std::vector<std::string> strace_command(const std::vector<std::string>& options,
                                            const std::vector<std::string>& args) {
        // LeakSanitizer cannot work under ptrace; leaks are the end-to-end tests' business.
        std::string asan = "ASAN_OPTIONS=";
        if (const char* given = std::getenv("ASAN_OPTIONS")) asan += std::string(given) + ":";
        asan += "detect_leaks=0";
        std::vector<std::string> argv{"strace", "-f", "-E", asan, "-o", log_};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(tool_path());
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Runs parvek under strace with options, its log going to log_.
    run_result under_strace(const std::vector<std::string>& options,
                            const std::vector<std::string>& args) {
        run_result r = run_program(strace_command(options, args));
        // strace says so when a relative path it watches already exists; not the tool's words.
        const std::string note = "strace: Requested path ";
        for (std::size_t at = r.err.find(note); at != std::string::npos; at = r.err.find(note))
            r.err.erase(at, r.err.find('\n', at) + 1 - at);
        return r;
    }

    std::vector<traced_call> traced_run(const std::vector<std::string>& args) {
        last_ = under_strace(
            {"-y", "-e",
             "trace=openat,read,write,close,unlink,ftruncate,fcntl,ioctl,copy_file_range,lseek"},
            args);
        return parse_trace(log_, real_dir_);
    }

    // Runs with each injection (such as "read:error=EIO:when=2"), counting only calls on the
    // given files, and returns the traced calls on them too, clone requests and writes among
    // them.
    run_result injected_run(const std::vector<std::string>& args,
                            const std::vector<std::string>& injections,
                            const std::vector<std::string>& files,
                            std::vector<traced_call>* calls = nullptr) {
        std::vector<std::string> options{"-y"};
        for (const std::string& file : files) {
            options.insert(options.end(), {"-P", file, "-P", real_dir_ + "/" + file});
        }
        // The calls asked for show which path the bytes took, and which part was open.
        std::string traced = calls != nullptr ? "openat,ioctl,copy_file_range,read,write" : "";
        for (const std::string& injection : injections) {
            traced += (traced.empty() ? "" : ",") + injection.substr(0, injection.find(':'));
            options.insert(options.end(), {"-e", "inject=" + injection});
        }
        options.insert(options.end(), {"-e", "trace=" + traced});
        run_result r = under_strace(options, args);
        if (calls != nullptr) *calls = parse_trace(log_, real_dir_);
        return r;
    }

    // Fails the occurrence-th call of syscall on file, counting only calls on that file.
    run_result injected_run(const std::vector<std::string>& args, const std::string& syscall,
                            const std::string& error, std::size_t occurrence,
                            const std::string& file) {
        return injected_run(
            args, {syscall + ":error=" + error + ":when=" + std::to_string(occurrence)}, {file});
    }

    // The largest write the tool makes to a part much larger than any sane copy buffer, of a
    // size that takes it through memory.
    std::size_t copy_buffer_size() {
        static std::size_t size = 0;
        if (size != 0) return size;
        write_file("probe", random_bytes(8 << 20, 1));
        // Refused, the kernel's copy leaves every byte to the read and the write.
        std::vector<traced_call> calls;
        last_ = injected_run({"probe", "-" + std::to_string((8 << 20) + 1)},
                             {"copy_file_range:error=EXDEV"}, {}, &calls);
        for (const traced_call& call : calls) {
            if (call.syscall == "write" && call.file == "probe.001")
                size = std::max(size, static_cast<std::size_t>(call.result));
        }
        EXPECT_EQ(last_.status, 0) << last_.err;
        EXPECT_NE(size, 0u) << "no write to probe.001 traced";
        clear();
        return size;
    }

    void lay_out(const std::map<std::string, std::string>& files,
                 const std::set<std::string>& sparse = {}) {
        clear();
        for (const auto& [name, bytes] : files) {
            if (sparse.count(name)) {
                write_sparse(name, bytes);
            } else {
                write_file(name, bytes);
            }
        }
    }

    // Writes bytes to name with a hole wherever a 4 KiB block of them is all zero. The size is
    // set first, so that no write extends the file: XFS would set blocks aside past its end,
    // which later writes leave inside it.
    void write_sparse(const std::string& name, const std::string& bytes) {
        int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
        const std::size_t block = 4096;
        for (std::size_t at = 0; at < bytes.size(); at += block) {
            std::size_t count = std::min(block, bytes.size() - at);
            if (bytes.find_first_not_of('\0', at) >= at + count) continue;
            ASSERT_EQ(::pwrite(fd, bytes.data() + at, count, static_cast<off_t>(at)),
                      static_cast<ssize_t>(count));
        }
        ASSERT_EQ(::close(fd), 0);
    }

    // The bytes the file takes on its filesystem.
    long long space_of(const std::string& name) {
        struct stat status;
        return ::stat(path(name).c_str(), &status) == 0 ? status.st_blocks * 512LL : -1;
    }

    void check(const run_result& r, const outcome& want) {
        EXPECT_EQ(r.status, want.status);
        EXPECT_EQ(r.err, want.err);
        EXPECT_EQ(r.out, want.out);
        std::vector<std::string> names;
        for (const auto& [name, state] : want.files) {
            if (state.kind != file_state::absent) names.push_back(name);
        }
        EXPECT_EQ(listing(), names);
        for (const auto& [name, state] : want.files) {
            if (state.kind == file_state::absent || !exists(name)) continue;
            std::string got = read_file(name);
            const std::string& expected = state.bytes;
            // Counted only for a failure's message: a byte-wise loop is slow unoptimised.
            auto same = [&] {
                return std::mismatch(got.begin(),
                                     got.begin() + std::min(got.size(), expected.size()),
                                     expected.begin())
                           .first -
                       got.begin();
            };
            if (state.kind == file_state::exact) {
                EXPECT_TRUE(got == state.bytes)
                    << name << " holds " << got.size() << " bytes, equal to the "
                    << state.bytes.size() << " expected up to " << same();
            } else {
                bool prefix = got.size() <= state.bytes.size() &&
                              state.bytes.compare(0, got.size(), got) == 0;
                EXPECT_TRUE(prefix && got.size() >= state.at_least &&
                            (!state.short_of || got.size() < state.bytes.size()))
                    << name << " holds " << got.size() << " bytes, equal to the start of the "
                    << state.bytes.size() << " expected up to " << same() << "; wanted at least "
                    << state.at_least << (state.short_of ? ", and fewer than all" : "");
            }
        }
    }

    std::string real_dir_;
    std::string log_;
    run_result last_;
    bool clones_ = false;
    std::string clones_why_not_;
    bool copies_ = false;  // the kernel copies what it cannot clone (tmpfs)
};

class Faults : public Traced, public testing::WithParamInterface<fault_case> {};

// Without the whole file's identity, -o could truncate a link to it unnoticed: a failed fstat
// of the whole file stops the split before anything is created.
TEST_F(Traced, SplitWithOverwriteStopsWhenTheWholeFileCannotBeIdentified) {
    write_file("data.bin", random_bytes(1000, 4));
    run_result r = injected_run({"data.bin", "-o", "-v"}, "newfstatat", "EIO", 1, "data.bin");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "parvek: cannot open file data.bin\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"data.bin"});
}

// The run each fault is injected into, and what every failure of it must leave.
struct model {
    command cmd;
    path copy;
    std::size_t part_size;
    std::string whole;
    int parts;
    std::map<std::string, std::string> before;
    std::vector<std::string> args;
    std::size_t hole_bytes = 0;          // of the whole, sparse: zeros in holes of its files
    std::set<std::string> sparse_files;  // laid out with holes where their bytes are zero

    model(command c, path p, std::size_t buffer) : cmd(c), copy(p) {
        // Parts of about two and a half copy buffers: several reads and writes each, and a
        // short last one of each too. Aligned parts are whole 64 KiB blocks, and their whole
        // file ends inside a block.
        part_size = buffer * 5 / 2 / 65536 * 65536;
        if (copy == path::large) part_size = std::max(part_size, LEAST_COPIED_ANYWHERE);
        if (copy != path::aligned) part_size += 1;
        std::size_t size = part_size * 5 / 2 + (copy == path::aligned ? 1000 : 0);
        // Large: three parts the kernel copies and a short last one, which a join writes itself.
        if (copy == path::large) size = part_size * 3 + part_size / 2;
        if (cmd == command::split_on_boundary) size = part_size * 3;
        whole = random_bytes(size, 2);
        parts = static_cast<int>((whole.size() + part_size - 1) / part_size);
        if (copy == path::sparse) {
            // A hole across the boundary of parts 1 and 2, and one that runs to the end.
            zero(part_size * 9 / 10, part_size * 3 / 2);
            zero(part_size * 2 + part_size / 4, whole.size());
        }
        if (is_split()) {
            before["data.bin"] = whole;
            if (copy == path::sparse) sparse_files.insert("data.bin");
            args = {"data.bin", "-v", "-" + std::to_string(part_size)};
            if (cmd == command::split_over_old_set) {
                args.push_back("-o");
                before["data.000"] = "9\nold.bin\n";
                for (int n = 1; n <= parts + 1; ++n)
                    before[member(n)] = random_bytes(part_size + 100, 10 + n);
            }
        } else {
            before["data.000"] = index();
            for (int n = 1; n <= parts; ++n) {
                before[member(n)] = part(n);
                if (copy == path::sparse) sparse_files.insert(member(n));
            }
            args = {"data.out", "-", "-v"};
            if (cmd == command::join_over_old_whole) {
                args.push_back("-o");
                before["data.out"] = random_bytes(whole.size() + 100, 9);
            }
        }
    }

    void zero(std::size_t from, std::size_t to) {
        whole.replace(from, to - from, to - from, '\0');
        hole_bytes += to - from;
    }

    bool overwrites() const {
        return cmd == command::split_over_old_set || cmd == command::join_over_old_whole;
    }
    // With -o, each member the run will write, or part it will read, is opened once and closed
    // again before anything is emptied: a failure there changes nothing.
    bool looking_ahead(const traced_call& call) const {
        int n = member_number(call.file);
        return overwrites() && call.syscall == "openat" && call.opened == 1 &&
               (is_split() ? n >= 0 : n > 0);
    }
    bool is_split() const {
        return cmd == command::split || cmd == command::split_over_old_set ||
               cmd == command::split_on_boundary;
    }
    std::string part(int n) const {
        return whole.substr(static_cast<std::size_t>(n - 1) * part_size, part_size);
    }
    std::string source(int n) const {
        return is_split() ? "data.bin" : member(n);
    }
    std::string target(int n) const {
        return is_split() ? member(n) : "data.out";
    }
    // Bytes meant to be cloned or copied by the kernel where it does either: all of them, or,
    // unaligned, the part a join writes at offset 0, and where the kernel copies (not clones),
    // the large parts too.
    std::size_t kernel_bytes(bool clones, bool copies) const {
        if (!clones && !copies) return 0;
        if (copy == path::aligned) return whole.size();
        std::size_t first = std::min(part_size, whole.size());
        // A sparse source is cloned (which keeps its holes), never copied.
        if (copy == path::sparse) return clones && !is_split() ? first : 0;
        if (copy == path::unaligned || clones) return is_split() ? 0 : first;
        if (is_split()) return whole.size();
        std::size_t bytes = first;
        for (int n = 2; n <= parts; ++n) {
            if (part(n).size() >= LEAST_COPIED_ANYWHERE) bytes += part(n).size();
        }
        return bytes;
    }
    // Clone requests meant to be made: one per aligned range where the filesystem clones, else
    // only the first, which it refuses for good.
    std::size_t clone_requests(bool clones) const {
        if (copy != path::aligned) return is_split() ? 0 : 1;
        return clones ? static_cast<std::size_t>(parts) : 1;
    }
    // Whether a range after part n's starts on a block boundary, for the kernel.
    bool aligned_after(int n) const {
        return copy == path::aligned && n < parts;
    }
    // Every name the run may touch.
    std::vector<std::string> names() const {
        std::vector<std::string> all{"data.bin", "data.out"};
        for (int n = 0; n <= parts + 1; ++n)
            all.push_back(member(n));
        return all;
    }
    std::string index() const {
        return std::to_string(parts) + "\ndata.bin\n";
    }
    // Verbose output up to and including part last.
    std::string listed(int last) const {
        std::string out = is_split() ? "" : std::to_string(parts + 1) + " parts => whole\n";
        out += "data.000\n";
        for (int n = 1; n <= last; ++n)
            out += member(n) + "\n";
        return out;
    }
    // A file whose opening for writing failed: untouched when the open itself failed, created
    // empty or kept as it was when truncating or making its stream failed, since a file is
    // emptied last.
    file_state failed_open(const std::string& name, const std::string& syscall) const {
        auto old = before.find(name);
        if (old != before.end()) return exactly(old->second);
        return syscall == "openat" ? file_state{} : exactly("");
    }

    outcome success() const {
        outcome o;
        for (const auto& [name, bytes] : before)
            o.files[name] = exactly(bytes);
        if (is_split()) {
            // A part made for bytes that turned out not to exist is listed, then deleted.
            int made = cmd == command::split_on_boundary ? parts + 1 : parts;
            o.out = listed(made) + "whole => " + std::to_string(parts + 1) + " parts\n";
            o.files["data.000"] = exactly(index());
            for (int n = 1; n <= parts; ++n)
                o.files[member(n)] = exactly(part(n));
        } else {
            o.out = listed(parts);
            o.files["data.out"] = exactly(whole);
        }
        return o;
    }

    outcome after(const traced_call& call) const {
        if (looking_ahead(call)) return failure(3, "cannot open file " + call.file, "");
        return is_split() ? after_split(call) : after_join(call);
    }

    outcome failure(int status, const std::string& message, const std::string& out) const {
        outcome o;
        for (const auto& [name, bytes] : before)
            o.files[name] = exactly(bytes);
        o.status = status;
        o.err = "parvek: " + message + "\n";
        o.out = out;
        return o;
    }

    // A write to the target of part n failed; short: some of the part's bytes are surely lost.
    outcome write_failed(int n, bool short_of) const {
        if (is_split()) {
            outcome o = failure(5, "cannot write to output file", listed(n));
            o.files["data.000"] = exactly("");
            for (int k = 1; k < n; ++k)
                o.files[member(k)] = exactly(part(k));
            o.files[member(n)] = prefix_of(part(n), 0, short_of);
            return o;
        }
        outcome o = failure(5, "cannot write to output file", listed(n));
        o.files["data.out"] = prefix_of(whole, 0, short_of);
        return o;
    }

    // A read of the source of part n failed.
    outcome read_failed(int n) const {
        traced_call call;
        call.syscall = "read";
        call.file = source(n);
        call.part = n;
        return after(call);
    }

    outcome after_split(const traced_call& call) const {
        const std::string& s = call.syscall;
        bool opening = s == "openat" || s == "ftruncate" || s == "fcntl";
        int n = member_number(call.file);
        // Asking a stream where it is only decides whether a range is cloned; moving it past
        // what was cloned must work.
        if (s == "lseek" && !call.seek_set) return success();
        if (s == "lseek" && n > 0) return write_failed(n, false);
        // The index stays empty until every part is complete.
        auto parts_done = [&](outcome& o, int done) {
            o.files["data.000"] = exactly("");
            for (int k = 1; k <= done; ++k)
                o.files[member(k)] = exactly(part(k));
        };
        if (call.file == "data.bin") {
            if (opening) return failure(3, "cannot open file data.bin", "");
            if (s == "close") return success();  // only read: nothing can be lost
            outcome o = failure(4, "cannot read from input file", listed(call.part));
            parts_done(o, call.part - 1);
            o.files[member(call.part)] = prefix_of(part(call.part), 0, false);
            return o;
        }
        if (n == 0 && opening) {
            outcome o = failure(3, "cannot open file data.000", "");
            o.files["data.000"] = failed_open("data.000", s);
            return o;
        }
        if (n == 0) {
            outcome o = success();
            o.status = 7;
            o.err = "parvek: cannot write index in file data.000\n";
            o.out = o.out.substr(0, o.out.rfind("whole => "));
            o.files["data.000"] = prefix_of(index(), 0, s == "write");
            return o;
        }
        if (s == "unlink") {
            outcome o = success();
            o.files[call.file] = exactly("");  // left behind, and not counted
            return o;
        }
        if (opening) {
            outcome o = failure(3, "cannot open file " + call.file, listed(n - 1));
            parts_done(o, n - 1);
            o.files[call.file] = failed_open(call.file, s);
            return o;
        }
        return write_failed(n, s == "write");
    }

    outcome after_join(const traced_call& call) const {
        const std::string& s = call.syscall;
        bool opening = s == "openat" || s == "ftruncate" || s == "fcntl";
        int n = member_number(call.file);
        if (s == "lseek" && !call.seek_set) return success();
        if (s == "lseek" && call.file == "data.out") return write_failed(call.part, false);
        if (call.file == "data.out") {
            // With -o the whole file is first created only if it is new, which fails on the
            // older one whatever the error; the open that follows finds it all the same.
            if (overwrites() && s == "openat" && call.opened == 1) return success();
            if (opening) {
                outcome o = failure(3, "cannot open file data.out", "");
                o.files["data.out"] = failed_open("data.out", s);
                return o;
            }
            if (s == "close") {
                outcome o = failure(5, "cannot write to output file", listed(parts));
                o.files["data.out"] = exactly(whole);
                return o;
            }
            return write_failed(call.part, true);
        }
        if (s == "close") return success();  // only read: nothing can be lost
        if (n == 0) {
            outcome o = opening ? failure(3, "cannot open file data.000", "")
                                : failure(4, "cannot read from input file", "");
            // An older whole file is emptied only once the index has given its count.
            o.files["data.out"] =
                exactly(cmd == command::join_over_old_whole ? before.at("data.out") : "");
            return o;
        }
        std::size_t before_part = static_cast<std::size_t>(n - 1) * part_size;
        if (opening) {
            outcome o = failure(3, "cannot open file " + call.file, listed(n - 1));
            o.files["data.out"] = exactly(whole.substr(0, before_part));
            return o;
        }
        outcome o = failure(4, "cannot read from input file", listed(n));
        o.files["data.out"] = prefix_of(whole, before_part, false);
        return o;
    }
};

// The paths a run's bytes took into the files it wrote.
paths paths_taken(const std::vector<traced_call>& calls, const model& m) {
    std::vector<std::string> targets{"data.out"};
    if (m.is_split()) {
        targets.clear();
        for (int n = 1; n <= m.parts; ++n)
            targets.push_back(member(n));
    }
    return bytes_by_path(calls, targets);
}

// The undisturbed run took the path its part sizes and the filesystem choose.
void expect_path(const std::vector<traced_call>& calls, const model& m, bool clones, bool copies) {
    paths taken = paths_taken(calls, m);
    EXPECT_EQ(taken.kernel(), static_cast<long>(m.kernel_bytes(clones, copies)))
        << "bytes cloned or copied by the kernel, of " << m.whole.size();
    EXPECT_EQ(clones ? taken.copied : taken.cloned, 0)
        << (clones ? "bytes copied where the filesystem clones" : "bytes cloned");
    if (m.copy == path::sparse) {
        // Holes are passed over; a clone keeps those of its range.
        EXPECT_LT(taken.kernel() + taken.memory, static_cast<long>(m.whole.size()))
            << "the holes' zeros written";
        EXPECT_GE(taken.kernel() + taken.memory, static_cast<long>(m.whole.size() - m.hole_bytes));
    } else {
        EXPECT_EQ(taken.kernel() + taken.memory, static_cast<long>(m.whole.size()));
    }
    EXPECT_EQ(taken.requests, m.clone_requests(clones)) << "clone requests";
    testing::Test::RecordProperty("copied", std::to_string(taken.cloned) + " bytes cloned in " +
                                                std::to_string(taken.requests) + " requests, " +
                                                std::to_string(taken.copied) +
                                                " copied by the kernel, " +
                                                std::to_string(taken.memory) + " through memory");
}

TEST_P(Faults, EachCallFailsInTurnWithItsStatusAndLosesNothingSilently) {
    const fault_case& c = GetParam();
    std::size_t buffer = copy_buffer_size();
    ASSERT_GT(buffer, 0u);
    model m(c.cmd, c.copy, buffer);

    // The same command, traced without faults, numbers the calls to fail.
    lay_out(m.before, m.sparse_files);
    std::vector<traced_call> calls = traced_run(m.args);
    {
        SCOPED_TRACE("the run without faults");
        check(last_, m.success());
        expect_path(calls, m, clones_, copies_);
        if (m.copy == path::sparse) {
            std::vector<std::string> written{"data.out"};
            if (m.is_split()) written = {member(1), member(2), member(3)};
            long long space = 0;
            for (const std::string& name : written)
                space += space_of(name);
            EXPECT_LT(space, static_cast<long long>(m.whole.size() - m.hole_bytes / 2))
                << "space taken by the files written, of " << m.whole.size() << " bytes with "
                << m.hole_bytes << " in holes";
        }
    }
    std::map<std::string, std::vector<traced_call>> per_file;
    for (const traced_call& call : calls) {
        if (call.syscall == c.syscall) per_file[call.file].push_back(call);
    }
    // Where no block can be shared, only the first clone request asks the streams where they
    // stand, and it is refused for good: its two streams are all there is to fail.
    bool first_request_only =
        !clones_ && !copies_ && std::string(c.syscall) == "lseek" && m.copy != path::sparse;
    for (const std::string& file : c.files) {
        if (first_request_only && !per_file.count(file)) continue;
        ASSERT_TRUE(per_file.count(file)) << "no " << c.syscall << " traced on " << file;
    }
    if (first_request_only) {
        ASSERT_EQ(per_file.size(), 2u) << "streams asked where they stand";
    }
    if (std::string(c.syscall) == "read" || std::string(c.syscall) == "write") {
        std::size_t most = 0;
        for (const auto& [file, file_calls] : per_file)
            most = std::max(most, file_calls.size());
        ASSERT_GE(most, 3u) << "the sizes give no file a first, middle and last " << c.syscall;
    }

    int injected = 0;
    for (const auto& [file, file_calls] : per_file) {
        std::size_t count = file_calls.size();
        for (std::size_t occurrence : std::set<std::size_t>{1, (count + 1) / 2, count}) {
            for (const char* error : c.errors) {
                std::string what = c.syscall + std::string(" #") + std::to_string(occurrence) +
                                   " of " + std::to_string(count) + " on " + file +
                                   " failing with " + error;
                SCOPED_TRACE(what);
                lay_out(m.before, m.sparse_files);
                run_result r = injected_run(m.args, c.syscall, error, occurrence, file);
                outcome want = m.after(file_calls[occurrence - 1]);
                check(r, want);
                RecordProperty(
                    "fault_" + std::to_string(++injected),
                    what + ": status " + std::to_string(r.status) + ", " +
                        (r.err.empty() ? "no message" : r.err.substr(0, r.err.size() - 1)));
            }
        }
    }
}

const std::vector<std::string> SPLIT_FILES{"data.bin", "data.000", "data.001", "data.002",
                                           "data.003"};
const std::vector<std::string> WRITTEN_PARTS{"data.000", "data.001", "data.002", "data.003"};
const std::vector<std::string> JOIN_FILES{"data.out", "data.000", "data.001", "data.002",
                                          "data.003"};
const std::vector<const char*> OPEN_ERRORS{"ENOENT", "EACCES", "EMFILE"};
const std::vector<std::string> SEEKING_SPLIT{"data.bin", "data.001", "data.002", "data.003"};
const std::vector<std::string> SEEKING_JOIN{"data.out", "data.001", "data.002", "data.003"};

constexpr path UNALIGNED = path::unaligned;
constexpr path ALIGNED = path::aligned;
constexpr path SPARSE = path::sparse;

INSTANTIATE_TEST_SUITE_P(
    Calls, Faults,
    testing::Values(
        fault_case{command::split, UNALIGNED, "openat", OPEN_ERRORS, SPLIT_FILES},
        fault_case{command::split, UNALIGNED, "read", {"EIO"}, {"data.bin"}},
        fault_case{command::split, UNALIGNED, "write", {"ENOSPC", "EIO"}, WRITTEN_PARTS},
        fault_case{command::split, UNALIGNED, "close", {"EIO"}, SPLIT_FILES},
        fault_case{command::split_over_old_set, UNALIGNED, "openat", OPEN_ERRORS, SPLIT_FILES},
        fault_case{
            command::split_over_old_set, UNALIGNED, "ftruncate", {"EIO", "EPERM"}, WRITTEN_PARTS},
        fault_case{command::split_over_old_set, UNALIGNED, "fcntl", {"EBADF"}, WRITTEN_PARTS},
        fault_case{command::split_over_old_set, UNALIGNED, "write", {"ENOSPC"}, WRITTEN_PARTS},
        fault_case{command::split_on_boundary,
                   UNALIGNED,
                   "unlink",
                   {"EIO", "EACCES", "EPERM"},
                   {"data.004"}},
        fault_case{command::join, UNALIGNED, "openat", OPEN_ERRORS, JOIN_FILES},
        fault_case{command::join,
                   UNALIGNED,
                   "read",
                   {"EIO"},
                   {"data.000", "data.001", "data.002", "data.003"}},
        fault_case{command::join, UNALIGNED, "write", {"ENOSPC", "EIO"}, {"data.out"}},
        fault_case{command::join, UNALIGNED, "close", {"EIO"}, JOIN_FILES},
        fault_case{command::join_over_old_whole, UNALIGNED, "openat", OPEN_ERRORS, {"data.out"}},
        fault_case{
            command::join_over_old_whole, UNALIGNED, "ftruncate", {"EIO", "EPERM"}, {"data.out"}},
        fault_case{command::join_over_old_whole, UNALIGNED, "fcntl", {"EBADF"}, {"data.out"}},
        fault_case{
            command::join_over_old_whole, UNALIGNED, "read", {"EIO"}, {"data.000", "data.001"}},
        fault_case{command::join_over_old_whole, UNALIGNED, "write", {"ENOSPC"}, {"data.out"}},
        // Aligned parts: opening and closing are the same, and before a range is cloned or
        // copied each stream is asked where it is, and after it moved past those bytes.
        fault_case{command::split, ALIGNED, "openat", OPEN_ERRORS, SPLIT_FILES},
        fault_case{command::split, ALIGNED, "close", {"EIO"}, SPLIT_FILES},
        fault_case{command::split, ALIGNED, "lseek", {"EIO", "ESPIPE"}, SEEKING_SPLIT},
        fault_case{command::split_over_old_set, ALIGNED, "lseek", {"EIO"}, SEEKING_SPLIT},
        fault_case{command::split_on_boundary, ALIGNED, "unlink", {"EIO"}, {"data.004"}},
        fault_case{command::join, ALIGNED, "openat", OPEN_ERRORS, JOIN_FILES},
        fault_case{command::join, ALIGNED, "close", {"EIO"}, JOIN_FILES},
        fault_case{command::join, ALIGNED, "lseek", {"EIO", "ESPIPE"}, SEEKING_JOIN},
        fault_case{command::join_over_old_whole, ALIGNED, "lseek", {"EIO"}, {"data.out"}},
        // Sparse files: the holes are looked for and passed over by moving both streams, and a
        // failed look only leaves the zeros to be read and written.
        fault_case{command::split, SPARSE, "lseek", {"EIO", "EINVAL"}, SEEKING_SPLIT},
        fault_case{command::split, SPARSE, "write", {"ENOSPC"}, WRITTEN_PARTS},
        fault_case{command::split, SPARSE, "read", {"EIO"}, {"data.bin"}},
        fault_case{command::join, SPARSE, "lseek", {"EIO", "EINVAL"}, SEEKING_JOIN},
        fault_case{command::join, SPARSE, "write", {"ENOSPC"}, {"data.out"}}),
    [](const testing::TestParamInfo<fault_case>& info) {
        std::string name = describe(info.param.cmd);
        name += std::string("_") + describe(info.param.copy);
        name += std::string("_") + info.param.syscall;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// A refused clone request hands its range on to the read and the write. An error that says no
// clone can work here stops the requests for the rest of the run; any other leaves only that
// range to the read and the write, which report any failure of their own, and
// the next range is asked for again. Where the filesystem shares no blocks, the first request
// is the only one: the injected error takes the place of the filesystem's refusal, and after
// one of a range the next range is asked for, which the filesystem then refuses for good.
struct clone_fault {
    const char* error;       // the clone request fails with it instead
    const char* then;        // the read or write that fails next on the test's files, if any
    const char* then_error;  // ... and its error
    bool never_again;        // no clone is asked for after it
};

void PrintTo(const clone_fault& f, std::ostream* os) {
    *os << f.error << (f.then ? std::string(", then the ") + f.then : "");
}

// The runs whose ranges go to the kernel: aligned, every part; unaligned, only the part a join
// writes at offset 0.
struct kernel_shape {
    command cmd;
    path copy;
};

void PrintTo(const kernel_shape& s, std::ostream* os) {
    *os << describe(s.cmd) << ", " << describe(s.copy);
}

const kernel_shape KERNEL_SHAPES[] = {
    {command::split, path::aligned},
    {command::split_on_boundary, path::aligned},
    {command::join, path::aligned},
    {command::join, path::unaligned},
};

// What a faulty run must leave and show, from the run without the fault: calls holds its
// calls, and at is the index of the one that fails.
struct fault_plan {
    std::vector<std::string> injections;
    outcome want;
    std::string what;
};

fault_plan plan_fault(const model& m, const std::vector<traced_call>& calls, std::size_t at,
                      const std::string& syscall, const std::string& injection,
                      std::size_t occurrence, std::size_t of, const char* then,
                      const char* then_error) {
    const traced_call& failing = calls[at];
    fault_plan plan;
    plan.injections.push_back(syscall + ":" + injection + ":when=" + std::to_string(occurrence));
    plan.want = m.success();
    if (then != nullptr) {
        std::size_t before = static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.begin() + static_cast<long>(at),
                          [&](const traced_call& call) { return call.syscall == then; }));
        plan.injections.push_back(std::string(then) + ":error=" + then_error +
                                  ":when=" + std::to_string(before + 1));
        if (std::string(then) == "read") plan.want = m.read_failed(failing.part);
        if (std::string(then) == "write") plan.want = m.write_failed(failing.part, true);
    }
    plan.what = syscall + " " + injection + " at #" + std::to_string(occurrence) + " of " +
                std::to_string(of) + ", from " + failing.file + " to " + failing.target +
                (then != nullptr ? std::string(", then the ") + then : "");
    return plan;
}

// The bytes of the calls named syscall before and after calls[at].
std::pair<long, long> bytes_around(const std::vector<traced_call>& calls, std::size_t at,
                                   const std::string& syscall) {
    long before = 0;
    long after = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const traced_call& call = calls[i];
        if (call.syscall != syscall) continue;
        long bytes =
            is_clone(call) ? (call.result == 0 ? call.length : 0) : std::max(call.result, 0L);
        (i < at ? before : after) += i == at ? 0 : bytes;
    }
    return {before, after};
}

// Counts the calls named syscall after the injected one, and whether a read or a write failed.
struct after_fault {
    bool injected = false;
    std::size_t calls_after = 0;
    bool then_failed = false;
};

after_fault look_after(const std::vector<traced_call>& seen, const std::string& syscall) {
    after_fault a;
    for (const traced_call& call : seen) {
        if (call.syscall == syscall) {
            if (a.injected) {
                ++a.calls_after;
            } else {
                a.injected = call.injected;
            }
        } else if (call.injected && (call.syscall == "read" || call.syscall == "write")) {
            a.then_failed = true;
        }
    }
    return a;
}

class CloneFaults : public Traced,
                    public testing::WithParamInterface<std::tuple<kernel_shape, clone_fault>> {};

TEST_P(CloneFaults, EachRequestFailsInTurnAndTheReadAndWriteTakeOver) {
    const auto& [shape, f] = GetParam();
    model m(shape.cmd, shape.copy, copy_buffer_size());
    lay_out(m.before);
    std::vector<traced_call> calls = traced_run(m.args);
    {
        SCOPED_TRACE("the run without faults");
        check(last_, m.success());
        expect_path(calls, m, clones_, copies_);
    }
    std::vector<std::size_t> requests;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (is_clone(calls[i])) requests.push_back(i);
    }
    ASSERT_FALSE(requests.empty()) << "no clone request to fail";
    if (clones_ && shape.copy == path::aligned) {
        ASSERT_GE(requests.size(), 3u) << "the sizes give no first, middle and last request";
    }

    for (std::size_t occurrence :
         std::set<std::size_t>{1, (requests.size() + 1) / 2, requests.size()}) {
        std::size_t at = requests[occurrence - 1];
        fault_plan plan = plan_fault(m, calls, at, "ioctl", "error=" + std::string(f.error),
                                     occurrence, requests.size(), f.then, f.then_error);
        SCOPED_TRACE(plan.what);
        lay_out(m.before);
        std::vector<traced_call> seen;
        run_result r = injected_run(m.args, plan.injections, m.names(), &seen);
        check(r, plan.want);

        after_fault a = look_after(seen, "ioctl");
        EXPECT_TRUE(a.injected) << "the request to fail was not reached";
        EXPECT_EQ(a.then_failed, plan.want.status != 0) << "the failure after it";
        if (plan.want.status != 0) {
            EXPECT_EQ(a.calls_after, 0u) << "clone requests after the run failed";
        } else {
            // After a refusal of this range alone the run goes on as it would have, but for a
            // filesystem that shares no blocks, which refuses the next aligned range for good.
            std::size_t after = requests.size() - occurrence;
            if (!clones_) after = m.aligned_after(calls[at].part) ? 1 : 0;
            if (f.never_again) after = 0;
            EXPECT_EQ(a.calls_after, after) << "clone requests after the failed one";
            auto [cloned_before, cloned_after] = bytes_around(calls, at, "ioctl");
            paths taken = paths_taken(seen, m);
            EXPECT_EQ(taken.cloned, cloned_before + (f.never_again ? 0 : cloned_after))
                << "bytes cloned";
            long refused = f.never_again ? 0 : calls[at].length;
            long kernel =
                clones_ ? taken.cloned : static_cast<long>(m.kernel_bytes(false, copies_));
            if (copies_) kernel -= refused;
            EXPECT_EQ(taken.kernel(), kernel) << "bytes cloned or copied by the kernel";
            EXPECT_EQ(taken.kernel() + taken.memory, static_cast<long>(m.whole.size()))
                << "bytes cloned, copied or written";
        }
        RecordProperty("fault_" + std::to_string(occurrence),
                       plan.what + ": status " + std::to_string(r.status) + ", " +
                           (r.err.empty() ? "no message" : r.err.substr(0, r.err.size() - 1)));
    }
}

const clone_fault CLONE_FAULTS[] = {
    // This range's: the next one is asked for again.
    {"EIO", nullptr, nullptr, false},
    {"ENOSPC", nullptr, nullptr, false},
    {"ENOMEM", nullptr, nullptr, false},
    {"EINTR", nullptr, nullptr, false},
    {"EIO", "read", "EIO", false},
    {"EIO", "write", "EIO", false},
    {"ENOSPC", "write", "ENOSPC", false},
    // No clone can work here: a filesystem without them, qemu or an older kernel that does not
    // know the request, two filesystems, files it cannot clone between.
    {"EOPNOTSUPP", nullptr, nullptr, true},
    {"ENOTTY", nullptr, nullptr, true},
    {"ENOSYS", nullptr, nullptr, true},
    {"EXDEV", nullptr, nullptr, true},
    {"EINVAL", nullptr, nullptr, true},
    {"EBADF", nullptr, nullptr, true},
    {"EPERM", nullptr, nullptr, true},
};

std::string name_of(const kernel_shape& shape, std::string rest) {
    std::string name = std::string(describe(shape.cmd)) + "_" + describe(shape.copy) + "_" + rest;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Requests, CloneFaults,
                         testing::Combine(testing::ValuesIn(KERNEL_SHAPES),
                                          testing::ValuesIn(CLONE_FAULTS)),
                         [](const testing::TestParamInfo<CloneFaults::ParamType>& info) {
                             const clone_fault& f = std::get<1>(info.param);
                             return name_of(std::get<0>(info.param),
                                            std::string(f.error) +
                                                (f.then ? std::string("_then_the_") + f.then : ""));
                         });

// On tmpfs, where no clone can work (the first request is refused), the kernel copies the
// ranges. A failed copy hands the rest of its range to the read and the write, which
// report any failure of their own; an error that says no copy can work here stops the copies
// for the rest of the run.
struct copy_fault {
    const char* name;
    const char* injection;   // what copy_file_range returns instead
    const char* then;        // the read or write that fails next on the test's files, if any
    const char* then_error;  // ... and its error
    bool never_again;        // the rest of the run reads and writes
};

void PrintTo(const copy_fault& f, std::ostream* os) {
    *os << f.name;
}

class CopyFaults : public Traced,
                   public testing::WithParamInterface<std::tuple<kernel_shape, copy_fault>> {};

TEST_P(CopyFaults, EachCopyFailsInTurnAndTheReadOrTheWriteTakesOver) {
    const auto& [shape, f] = GetParam();
    if (!copies_) GTEST_SKIP() << "the kernel copies only on tmpfs, and " << dir() << " is not";
    model m(shape.cmd, shape.copy, copy_buffer_size());
    const std::string no_clones = "ioctl:error=EOPNOTSUPP:when=1";
    lay_out(m.before);
    std::vector<traced_call> calls;
    {
        SCOPED_TRACE("the run without clones");
        last_ = injected_run(m.args, {no_clones}, m.names(), &calls);
        check(last_, m.success());
        paths taken = paths_taken(calls, m);
        EXPECT_EQ(taken.cloned, 0);
        EXPECT_EQ(taken.copied, static_cast<long>(m.kernel_bytes(false, true))) << "bytes copied";
        EXPECT_EQ(taken.requests, m.clone_requests(false)) << "clone requests";
        EXPECT_EQ(taken.copied + taken.memory, static_cast<long>(m.whole.size()));
    }
    std::vector<std::size_t> copies;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].syscall == "copy_file_range") copies.push_back(i);
    }
    ASSERT_FALSE(copies.empty()) << "no copy to fail";
    if (shape.copy != path::unaligned) {
        ASSERT_GE(copies.size(), 3u) << "the sizes give no first, middle and last copy";
    }

    for (std::size_t occurrence :
         std::set<std::size_t>{1, (copies.size() + 1) / 2, copies.size()}) {
        std::size_t at = copies[occurrence - 1];
        fault_plan plan = plan_fault(m, calls, at, "copy_file_range", f.injection, occurrence,
                                     copies.size(), f.then, f.then_error);
        plan.injections.push_back(no_clones);
        SCOPED_TRACE(plan.what);
        lay_out(m.before);
        std::vector<traced_call> seen;
        run_result r = injected_run(m.args, plan.injections, m.names(), &seen);
        check(r, plan.want);

        after_fault a = look_after(seen, "copy_file_range");
        EXPECT_TRUE(a.injected) << "the copy to fail was not reached";
        EXPECT_EQ(a.then_failed, plan.want.status != 0) << "the failure after it";
        if (plan.want.status == 0) {
            std::size_t after = f.never_again ? 0 : copies.size() - occurrence;
            EXPECT_EQ(a.calls_after, after) << "copies after the failed one";
            auto [copied_before, copied_after] = bytes_around(calls, at, "copy_file_range");
            paths taken = paths_taken(seen, m);
            EXPECT_EQ(taken.copied, copied_before + (f.never_again ? 0 : copied_after))
                << "bytes copied by the kernel";
            EXPECT_EQ(taken.copied + taken.memory, static_cast<long>(m.whole.size()))
                << "bytes copied or written";
        }
        RecordProperty("fault_" + std::to_string(occurrence),
                       plan.what + ": status " + std::to_string(r.status) + ", " +
                           (r.err.empty() ? "no message" : r.err.substr(0, r.err.size() - 1)));
    }
}

const copy_fault COPY_FAULTS[] = {
    {"EIO once", "error=EIO", nullptr, nullptr, false},
    {"ENOSPC once", "error=ENOSPC", nullptr, nullptr, false},
    {"nothing copied", "retval=0", nullptr, nullptr, false},
    {"EIO, then the read", "error=EIO", "read", "EIO", false},
    {"EIO, then the write", "error=EIO", "write", "EIO", false},
    {"ENOSPC, then the write", "error=ENOSPC", "write", "ENOSPC", false},
    {"EXDEV", "error=EXDEV", nullptr, nullptr, true},
    {"EINVAL", "error=EINVAL", nullptr, nullptr, true},
    {"ENOSYS", "error=ENOSYS", nullptr, nullptr, true},
    {"EOPNOTSUPP", "error=EOPNOTSUPP", nullptr, nullptr, true},
    {"EBADF", "error=EBADF", nullptr, nullptr, true},
    {"EPERM", "error=EPERM", nullptr, nullptr, true},
    {"EXDEV, then the write", "error=EXDEV", "write", "ENOSPC", true},
};

// The copy's runs: those of the clones, and the large parts that only the copy takes.
const kernel_shape COPY_SHAPES[] = {
    {command::split, path::aligned},
    {command::split_on_boundary, path::aligned},
    {command::join, path::aligned},
    {command::join, path::unaligned},
    {command::split, path::large},
    {command::split_over_old_set, path::large},
    {command::split_on_boundary, path::large},
    {command::join, path::large},
};

INSTANTIATE_TEST_SUITE_P(Copies, CopyFaults,
                         testing::Combine(testing::ValuesIn(COPY_SHAPES),
                                          testing::ValuesIn(COPY_FAULTS)),
                         [](const testing::TestParamInfo<CopyFaults::ParamType>& info) {
                             return name_of(std::get<0>(info.param), std::get<1>(info.param).name);
                         });

// The sums file's own failures, and those of reading back for the sums what the kernel copied
// into a part or the whole: each ends with its status and leaves what it says. The set is three
// parts of whole 64 KiB blocks, so the kernel copies them where it can.
enum class left {
    index_only,       // the index, empty: the sums file could not be created
    sums_unwritten,   // every part and the index complete, the sums file not
    all_complete,     // every file complete, and yet a failure
    index_emptied,    // with -o: the older index emptied, everything else as it was
    nothing_changed,  // what was there before, as it was
    part_1_only,      // the index and the sums file empty, part 1 complete
    whole_empty,      // a join's new whole, empty
    whole_part_1,     // a join's whole, holding part 1
    success,
};

struct sums_fault {
    const char* name;
    bool split;
    bool overwrite;
    const char* syscall;
    const char* error;
    const char* file;
    std::size_t occurrence;  // of the call on file; 0: the seek before its first read
    int status;
    const char* message;
    left what;
};

void PrintTo(const sums_fault& f, std::ostream* os) {
    *os << f.name;
}

class SumsFaults : public Traced, public testing::WithParamInterface<sums_fault> {};

TEST_P(SumsFaults, EndWithTheirStatusAndLeaveWhatTheySay) {
    const sums_fault& f = GetParam();
    const std::size_t part_size = 2 * 65536;
    const std::string whole = random_bytes(part_size * 5 / 2 + 1000, 31);
    auto part = [&](int n) {
        return whole.substr(static_cast<std::size_t>(n - 1) * part_size, part_size);
    };
    const std::string index = "3\ndata.bin\n";
    bool reads_back = f.occurrence == 0 || std::string(f.syscall) == "read";
    if (reads_back && !clones_ && !copies_) GTEST_SKIP() << clones_why_not_;

    // The set and its sums, as the tool writes them, checked by sha256sum.
    write_file("data.bin", whole);
    run_result r = run({"data.bin", "--sums", "-" + std::to_string(part_size)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string sums = read_file("data.sha256");
    r = run_program({"sha256sum", "data.000", "data.001", "data.002", "data.003", "data.bin"});
    ASSERT_EQ(sums, r.out);

    std::map<std::string, std::string> before;
    std::vector<std::string> args;
    if (f.split) {
        before["data.bin"] = whole;
        args = {"data.bin", "--sums", "-v", "-" + std::to_string(part_size)};
        if (f.overwrite) {
            before["data.000"] = "9\nold.bin\n";
            for (int n = 1; n <= 3; ++n)
                before[member(n)] = random_bytes(part_size + 100, 40 + n);
            before["data.sha256"] = "older sums\n";
        }
    } else {
        before = {{"data.000", index}, {"data.sha256", sums}};
        for (int n = 1; n <= 3; ++n)
            before[member(n)] = part(n);
        args = {"data.out", "-", "-v"};
        if (f.overwrite) before["data.out"] = random_bytes(1000, 49);
    }
    if (f.overwrite) args.push_back("-o");

    lay_out(before);
    std::vector<traced_call> calls = traced_run(args);
    ASSERT_EQ(last_.status, 0) << last_.err;
    std::size_t occurrence = f.occurrence;
    if (occurrence == 0) {
        std::size_t seeks = 0;
        for (const traced_call& call : calls) {
            if (call.file != f.file) continue;
            if (call.syscall == "read") break;
            if (call.syscall == "lseek") occurrence = ++seeks;
        }
        ASSERT_NE(occurrence, 0u) << "no seek before a read of " << f.file;
    }

    lay_out(before);
    r = injected_run(args, f.syscall, f.error, occurrence, f.file);

    outcome want;
    want.status = f.status;
    want.err = f.status == 0 ? "" : std::string("parvek: ") + f.message + "\n";
    for (const auto& [name, bytes] : before)
        want.files[name] = exactly(bytes);
    std::string listed = "data.000\ndata.sha256\n";
    auto list_parts = [&](int last) {
        for (int n = 1; n <= last; ++n)
            listed += member(n) + "\n";
    };
    auto complete = [&] {
        want.files["data.000"] = exactly(index);
        for (int n = 1; n <= 3; ++n)
            want.files[member(n)] = exactly(part(n));
    };
    switch (f.what) {
        case left::index_only:
            want.out = "data.000\n";
            want.files["data.000"] = exactly("");
            break;
        case left::sums_unwritten:
            list_parts(3);
            want.out = listed;
            complete();
            want.files["data.sha256"] = prefix_of(sums, 0, true);
            break;
        case left::all_complete:
            list_parts(3);
            want.out = listed;
            complete();
            want.files["data.sha256"] = exactly(sums);
            break;
        case left::index_emptied:
            want.out = "data.000\n";
            want.files["data.000"] = exactly("");
            break;
        case left::nothing_changed:
            break;
        case left::part_1_only:
            list_parts(1);
            want.out = listed;
            want.files["data.000"] = exactly("");
            want.files["data.sha256"] = exactly("");
            want.files["data.001"] = exactly(part(1));
            break;
        case left::whole_empty:
            want.files["data.out"] = exactly("");
            break;
        case left::whole_part_1:
            list_parts(1);
            want.out = "4 parts => whole\n" + listed;
            want.files["data.out"] = exactly(part(1));
            break;
        case left::success:
            list_parts(3);
            want.out = "4 parts => whole\n" + listed;
            want.files["data.out"] = exactly(whole);
            break;
    }
    check(r, want);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SumsFaults,
    testing::Values(
        sums_fault{"split: the sums file cannot be created", true, false, "openat", "EACCES",
                   "data.sha256", 1, 3, "cannot open file data.sha256", left::index_only},
        sums_fault{"split: its write fails", true, false, "write", "ENOSPC", "data.sha256", 1, 5,
                   "cannot write to output file", left::sums_unwritten},
        sums_fault{"split: its close fails", true, false, "close", "EIO", "data.sha256", 1, 5,
                   "cannot write to output file", left::all_complete},
        sums_fault{"split -o: the older sums file cannot be opened, looked at before the run", true,
                   true, "openat", "EACCES", "data.sha256", 1, 3, "cannot open file data.sha256",
                   left::nothing_changed},
        sums_fault{"split -o: the older sums file cannot be opened for writing", true, true,
                   "openat", "EACCES", "data.sha256", 2, 3, "cannot open file data.sha256",
                   left::index_emptied},
        sums_fault{"split -o: the older sums file cannot be emptied", true, true, "ftruncate",
                   "EIO", "data.sha256", 1, 3, "cannot open file data.sha256", left::index_emptied},
        sums_fault{"split: the seek to read part 1 back fails", true, false, "lseek", "EIO",
                   "data.001", 0, 4, "cannot read from input file", left::part_1_only},
        sums_fault{"split: reading back part 1 fails", true, false, "read", "EIO", "data.001", 1, 4,
                   "cannot read from input file", left::part_1_only},
        sums_fault{"join: the sums file cannot be opened", false, false, "openat", "EACCES",
                   "data.sha256", 1, 3, "cannot open file data.sha256", left::whole_empty},
        sums_fault{"join: reading the sums file fails", false, false, "read", "EIO", "data.sha256",
                   1, 4, "cannot read from input file", left::whole_empty},
        sums_fault{"join: closing the sums file fails", false, false, "close", "EIO", "data.sha256",
                   1, 0, "", left::success},
        sums_fault{"join: reading the index again fails", false, false, "read", "EIO", "data.000",
                   2, 4, "cannot read from input file", left::whole_empty},
        sums_fault{"join -o: reading the sums file fails", false, true, "read", "EIO",
                   "data.sha256", 1, 4, "cannot read from input file", left::nothing_changed},
        sums_fault{"join -o: the read pass fails on part 2", false, true, "read", "EIO", "data.002",
                   1, 4, "cannot read from input file", left::nothing_changed},
        sums_fault{"join: the seek to read part 1 back from the whole fails", false, false, "lseek",
                   "EIO", "data.out", 0, 4, "cannot read from input file", left::whole_part_1},
        sums_fault{"join: reading part 1 back from the whole fails", false, false, "read", "EIO",
                   "data.out", 1, 4, "cannot read from input file", left::whole_part_1}),
    [](const testing::TestParamInfo<sums_fault>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The process that strace's log says is stopped by SIGSTOP, or 0 until it says so. strace ends
// each line of its log before it goes on.
pid_t stopped_in(const std::string& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" --- stopped by SIGSTOP ---") != std::string::npos)
            return static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10));
    }
    return 0;
}

// With -o, a join reads every part before it empties the older whole, and compares each part as
// it copies it with what it read then. Here strace stops the run with SIGSTOP as it empties the
// older whole (the signal, sent as the call starts, stops it as the call returns), part 2
// changes meanwhile, and SIGCONT lets the run go on: the copy catches it. Parts of whole blocks,
// so that the kernel copies them and the sums come from reading them back.
TEST_F(Traced, APartChangedAfterTheReadPassEndsWithStatus9) {
    const std::size_t part_size = 2 * 65536;
    const std::string whole = random_bytes(part_size * 3, 32);
    write_file("data.bin", whole);
    ASSERT_EQ(run({"data.bin", "--sums", "-" + std::to_string(part_size)}).status, 0);
    write_file("data.out", "the older whole\n");
    std::string changed = whole.substr(part_size, part_size);
    changed[part_size / 2] ^= 1;
    std::atomic<bool> done{false};
    std::atomic<bool> held{false};
    std::thread changer([&] {
        // Only a run that never stops there gets this far.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        pid_t tool = 0;
        while (!done && (tool = stopped_in(log_)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (tool == 0) return;
        std::error_code error;
        held = fs::file_size(path("data.out"), error) == 0 && !error;
        write_file("data.002", changed);
        ::kill(tool, SIGCONT);
    });
    std::vector<traced_call> calls;
    run_result r = injected_run({"data.out", "-", "-o"}, {"ftruncate:signal=SIGSTOP:when=1"},
                                {"data.out"}, &calls);
    done = true;
    changer.join();
    ASSERT_TRUE(held) << "the run was not stopped with the older whole emptied";
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "parvek: checksum mismatch in file data.002\n");
    EXPECT_TRUE(read_file("data.out") == whole.substr(0, part_size) + changed)
        << "data.out holds " << read_file("data.out").size() << " bytes";
}

// A split with -o but without --sums removes the stale sums file of the set it replaces before
// it creates or empties anything: whatever makes the removal fail, the run ends there with
// status 3 and nothing changed.
TEST_F(Traced, AStaleSumsFileThatCannotBeRemovedStopsTheSplitBeforeAnythingChanges) {
    std::map<std::string, std::string> before{
        {"data.bin", random_bytes(300, 36)},
        {"data.000", "2\nold.bin\n"},
        {"data.001", "old 1"},
        {"data.002", "old 2"},
        {"data.sha256", std::string(64, '0') + "  data.000\n"}};
    outcome nothing;
    nothing.status = 3;
    nothing.err = "parvek: cannot open file data.sha256\n";
    for (const auto& [name, bytes] : before)
        nothing.files[name] = exactly(bytes);
    for (const char* error : {"EACCES", "EPERM", "EBUSY", "EIO", "EROFS"}) {
        SCOPED_TRACE(error);
        lay_out(before);
        run_result r =
            injected_run({"data.bin", "-o", "-v", "-100"}, "unlink", error, 1, "data.sha256");
        check(r, nothing);
    }
    lay_out(before);
    run_result r = run({"data.bin", "-o", "-100"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("data.sha256"));
}

// Where the file the kernel would copy into cannot be opened again to be read back (no /proc, a
// part whose owner may not read it), the kernel is not asked: the bytes pass through memory and
// are summed there, and the sums hold all the same.
TEST_F(Traced, ACopyThatCannotBeReadBackGoesThroughMemory) {
    if (!clones_ && !copies_) GTEST_SKIP() << clones_why_not_ << ", and this is no tmpfs";
    const std::size_t part_size = 2 * 65536;
    const std::string whole = random_bytes(part_size * 5 / 2 + 1000, 35);
    write_file("data.bin", whole);
    ASSERT_EQ(run({"data.bin", "--sums", "-" + std::to_string(part_size)}).status, 0);
    std::map<std::string, std::string> set;
    for (const std::string& name : listing())
        set[name] = read_file(name);
    std::map<std::string, std::string> parts = set;
    parts.erase("data.bin");
    const std::map<std::string, std::string> split_before{{"data.bin", whole}};
    for (const auto& [args, before] :
         std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>{
             {{"data.bin", "--sums", "-" + std::to_string(part_size)}, split_before},
             {{"data.out", "-"}, parts}}) {
        SCOPED_TRACE(args[0]);
        // Which open, of all the tool makes (its loader's included), is the first to read back.
        lay_out(before);
        last_ = under_strace({"-e", "trace=openat"}, args);
        ASSERT_EQ(last_.status, 0) << last_.err;
        std::ifstream log(log_);
        std::size_t opens = 0;
        std::size_t when = 0;
        for (std::string line; when == 0 && std::getline(log, line);) {
            if (line.find(" openat(") == std::string::npos) continue;
            ++opens;
            if (line.find("\"/proc/self/fd/") != std::string::npos) when = opens;
        }
        ASSERT_NE(when, 0u) << "no file was opened again to be read back";

        lay_out(before);
        run_result r = under_strace(
            {"-e", "trace=openat", "-e", "inject=openat:error=EACCES:when=" + std::to_string(when)},
            args);
        outcome want;
        for (const auto& [name, bytes] : set)
            want.files[name] = exactly(bytes);
        if (args[0] == "data.out") {
            want.files.erase("data.bin");
            want.files["data.out"] = exactly(whole);
        }
        check(r, want);
        std::ifstream injected(log_);
        bool refused = false;
        for (std::string line; !refused && std::getline(injected, line);) {
            refused = line.find("\"/proc/self/fd/") != std::string::npos &&
                      line.find("(INJECTED)") != std::string::npos;
        }
        EXPECT_TRUE(refused) << "the open to read back was not failed";
    }
}

// A file of the run rewritten in place right after the kernel cloned or copied a range of it (a
// download still writing into a part, a whole file being saved again) must not make the sums
// describe bytes the copy does not hold: the range is read back from the file it went into. The
// run is held by strace right there, with a SIGSTOP injected into the first seek of the source
// after the range of part 2 went to the kernel; the test rewrites the bytes in place and lets
// the run go on with SIGCONT.
struct race_case {
    const char* name;
    bool split;
    bool overwrite;       // a join with -o, over an older whole
    bool damaged_before;  // a join's part 2 has a flipped byte when the run starts
    int status;
    const char* message;
};

void PrintTo(const race_case& c, std::ostream* os) {
    *os << c.name;
}

class Races : public Traced, public testing::WithParamInterface<race_case> {
  protected:
    // Waits until the traced run is stopped by the injected SIGSTOP, calls change, and lets the
    // run go on; true once it did. Should the stop never come while the run is still there
    // (ended false after a minute), whatever is stopped in the test directory is let go.
    bool hold(const std::function<void()>& change, const std::atomic<bool>& ended) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            std::ifstream log(log_);
            std::string line;
            while (std::getline(log, line)) {
                if (line.find("--- stopped by SIGSTOP ---") == std::string::npos) continue;
                pid_t tool = static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10));
                change();
                ::kill(tool, SIGCONT);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
            std::error_code error;
            if (fs::read_symlink(process.path() / "cwd", error).string() == real_dir_) {
                ::kill(static_cast<pid_t>(std::atoi(process.path().filename().c_str())), SIGCONT);
            }
        }
        return false;
    }
};

// Rewrites the bytes of file at offset in place, as a program that repairs or saves it would.
void rewrite_in_place(const std::string& file, std::size_t offset, const std::string& bytes) {
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST_P(Races, SumsDescribeTheBytesTheCopyHolds) {
    const race_case& c = GetParam();
    // What is laid out, and what the tool makes of it, is 0644.
    ::umask(022);
    if (!clones_ && !copies_) {
        GTEST_SKIP() << clones_why_not_ << ", and the kernel copies only on tmpfs: every byte "
                     << "passes through memory here, and is summed as it is written";
    }
    const std::size_t part_size = 2 * 65536;
    const std::string whole = random_bytes(part_size * 5 / 2 + 1000, 33);
    const std::size_t at = part_size + part_size / 2;  // in part 2, of the whole
    std::string changed_whole = whole;
    changed_whole[at] ^= 1;
    auto part = [&](const std::string& of, int n) {
        return of.substr(static_cast<std::size_t>(n - 1) * part_size, part_size);
    };

    // The set and its sums as an undisturbed split writes them.
    write_file("data.bin", whole);
    ASSERT_EQ(run({"data.bin", "--sums", "-" + std::to_string(part_size)}).status, 0);
    std::map<std::string, std::string> set;
    for (const std::string& name : listing())
        set[name] = read_file(name);

    std::map<std::string, std::string> before;
    std::vector<std::string> args;
    std::string source = "data.bin";
    std::size_t offset = at;
    std::string now = c.split ? changed_whole.substr(at, 1) : whole.substr(at, 1);
    if (c.split) {
        before["data.bin"] = whole;
        args = {"data.bin", "--sums", "-" + std::to_string(part_size)};
    } else {
        before = set;
        before.erase("data.bin");
        if (c.damaged_before) {
            before["data.002"] = part(changed_whole, 2);
        } else {
            now = changed_whole.substr(at, 1);
        }
        if (c.overwrite) before["data.out"] = random_bytes(1000, 34);
        args = {"data.out", "-"};
        if (c.overwrite) args.push_back("-o");
        source = "data.002";
        offset = at - part_size;
    }

    // Which seek of the source comes first after part 2's range went to the kernel.
    lay_out(before);
    std::vector<traced_call> calls = traced_run(args);
    ASSERT_EQ(last_.status, c.damaged_before ? 9 : 0) << last_.err;
    std::string target = c.split ? "data.002" : "data.out";
    std::size_t seeks = 0;
    std::size_t when = 0;
    bool copied = false;
    for (const traced_call& call : calls) {
        bool kernel = (is_clone(call) || call.syscall == "copy_file_range") && call.result >= 0;
        if (kernel && call.file == source && call.target == target) copied = true;
        if (call.syscall == "lseek" && call.file == source) {
            ++seeks;
            if (copied && call.seek_set) {
                when = seeks;
                break;
            }
        }
    }
    ASSERT_NE(when, 0u) << "part 2 did not go to the kernel, or no seek of " << source
                        << " followed";

    lay_out(before);
    std::error_code ignored;
    fs::remove(log_, ignored);
    std::atomic<bool> ended{false};
    bool held = false;
    std::thread holder(
        [&] { held = hold([&] { rewrite_in_place(path(source), offset, now); }, ended); });
    run_result r =
        injected_run(args, {"lseek:signal=SIGSTOP:when=" + std::to_string(when)}, {source});
    ended = true;
    holder.join();
    ASSERT_TRUE(held) << "the run was not held after part 2 went to the kernel";

    outcome want;
    want.status = c.status;
    want.err = c.status == 0 ? "" : std::string("parvek: ") + c.message + "\n";
    for (const auto& [name, bytes] : before)
        want.files[name] = exactly(bytes);
    if (c.split) {
        // The parts hold the bytes as they were split, and so do their sums and the whole's;
        // only the whole file itself is not what was split any more.
        for (const auto& [name, bytes] : set)
            want.files[name] = exactly(bytes);
        want.files["data.bin"] = exactly(changed_whole);
    } else {
        want.files["data.002"] =
            exactly(c.damaged_before ? part(whole, 2) : part(changed_whole, 2));
        want.files["data.out"] =
            exactly(c.status == 0 ? whole : part(whole, 1) + part(changed_whole, 2));
    }
    check(r, want);
    // A whole the join made and found wrong stays private.
    for (const std::string& name : listing()) {
        struct stat status;
        ASSERT_EQ(::stat(path(name).c_str(), &status), 0) << name;
        unsigned mode = name == "data.out" && c.status != 0 ? 0600 : 0644;
        EXPECT_EQ(status.st_mode & 07777, mode) << name << " is " << std::oct << status.st_mode;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HeldAfterTheCopy, Races,
    testing::Values(
        race_case{"split: the whole rewritten in part 2's range", true, false, false, 0, ""},
        race_case{"join: a damaged part 2 repaired once it is copied", false, false, true, 9,
                  "checksum mismatch in file data.002"},
        race_case{"join -o: part 2 damaged once it is copied", false, true, false, 0, ""}),
    [](const testing::TestParamInfo<race_case>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// With --sync, every file a run writes is flushed to its device before it is closed, after its
// last byte, and the directory once every name is made or removed: after the index of a split
// and the removal of its empty last part, after the whole of a join. Without it nothing is.
TEST_F(Traced, SyncFlushesEachFileBeforeItsCloseAndTheDirectoryLast) {
    struct sync_case {
        const char* name;
        std::map<std::string, std::string> before;
        std::vector<std::string> args;
        std::vector<std::string> written;
    };
    const std::string whole = random_bytes(300000, 33);
    const std::string index = "3\ndata.bin\n";
    std::map<std::string, std::string> set{{"data.000", index},
                                           {"data.001", whole.substr(0, 100000)},
                                           {"data.002", whole.substr(100000, 100000)},
                                           {"data.003", whole.substr(200000)}};
    std::map<std::string, std::string> over = set;
    over["data.out"] = "an older whole\n";
    const sync_case cases[] = {
        // Three full parts: the fourth is made, found empty and removed.
        {"split",
         {{"data.bin", whole}},
         {"data.bin", "--sync", "--sums", "-100000"},
         {"data.000", "data.sha256", "data.001", "data.002", "data.003", "data.004"}},
        {"split -o over an older set",
         {{"data.bin", whole}, {"data.000", "1\nold\n"}, {"data.001", "old"}},
         {"data.bin", "-o", "--sync", "-100000"},
         {"data.000", "data.001", "data.002", "data.003", "data.004"}},
        {"join", set, {"data.out", "-", "--sync"}, {"data.out"}},
        {"join -o over an older whole", over, {"data.out", "-", "--sync", "-o"}, {"data.out"}},
    };
    for (const sync_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool sync : {true, false}) {
            std::vector<std::string> args = c.args;
            if (!sync) args.erase(std::find(args.begin(), args.end(), "--sync"));
            lay_out(c.before);
            last_ = under_strace({"-y", "-e", "trace=openat,write,close,unlink,fsync"}, args);
            ASSERT_EQ(last_.status, 0) << last_.err;
            std::vector<traced_call> calls = parse_trace(log_, real_dir_);
            std::size_t directory_flush = 0;
            std::size_t flushes = 0;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (calls[i].syscall != "fsync") continue;
                ++flushes;
                if (calls[i].file == ".") directory_flush = i;
            }
            if (!sync) {
                EXPECT_EQ(flushes, 0u) << "flushed without --sync";
                continue;
            }
            ASSERT_NE(directory_flush, 0u) << "the directory was not flushed";
            for (const std::string& file : c.written) {
                std::size_t last_write = 0;
                std::size_t flush = 0;
                std::size_t close = 0;
                for (std::size_t i = 0; i < calls.size(); ++i) {
                    if (calls[i].file != file) continue;
                    if (calls[i].syscall == "write") last_write = i;
                    if (calls[i].syscall == "fsync") flush = i;
                    if (calls[i].syscall == "close" || calls[i].syscall == "unlink") {
                        close = std::max(close, i);
                    }
                }
                EXPECT_TRUE(flush > last_write && flush < close)
                    << file << ": written last at call " << last_write << ", flushed at " << flush
                    << ", closed or removed at " << close;
                EXPECT_GT(directory_flush, close) << "the directory was flushed before " << file;
            }
            EXPECT_EQ(flushes, c.written.size() + 1) << "flushes of the files and the directory";
        }
    }
}

// With --progress and --sync, the line counts a byte only once it is on the device: every line
// drawn says no more than the parts flushed before it hold. Without --sync it counts what was
// written. Drawn lines are read from the trace of a run on a terminal, whatever their number;
// the parts are of a size that no kernel copy takes, so that every byte is a write.
TEST_F(Traced, ProgressWithSyncCountsOnlyWhatIsOnTheDevice) {
    for (bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "with --sync" : "without --sync");
        clear();
        write_file("data.bin", random_bytes(25000005, 35));
        std::vector<std::string> args{"data.bin", "--progress", "--size=1MB"};
        if (sync) args.push_back("--sync");
        run_result r = run_program_on_terminal(
            strace_command({"-y", "-s", "300", "-e", "trace=write,fsync"}, args));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");

        std::ifstream trace(log_);
        std::map<std::string, long> written;
        std::map<std::string, long> flushed;
        std::size_t lines = 0;
        static const std::regex DRAWN(R"(\\r([0-9.]+) (B|KiB|MiB) of 23\.8 MiB)");
        for (std::string line; std::getline(trace, line);) {
            std::size_t call = line.find_first_not_of("0123456789 ");
            if (call == std::string::npos) continue;
            std::size_t open = line.find('<', call);
            std::size_t close = line.find('>', call);
            if (open == std::string::npos || close == std::string::npos) continue;
            std::string file = in_directory(line.substr(open + 1, close - open - 1), real_dir_);
            long result = std::strtol(line.c_str() + line.rfind(" = ") + 3, nullptr, 10);
            if (line.compare(call, 6, "write(") == 0 && member_number(file) > 0) {
                written[file] += result;
            } else if (line.compare(call, 6, "fsync(") == 0 && member_number(file) > 0) {
                flushed[file] = written[file];
            } else if (line.compare(call, 8, "write(2<") == 0) {
                long counted = 0;
                for (const auto& [name, bytes] : sync ? flushed : written)
                    counted += bytes;
                for (std::sregex_iterator drawn(line.begin(), line.end(), DRAWN), end; drawn != end;
                     ++drawn) {
                    double value = std::stod((*drawn)[1]);
                    std::string unit = (*drawn)[2];
                    double scale = unit == "KiB" ? 1024.0 : unit == "MiB" ? 1048576.0 : 1;
                    ++lines;
                    EXPECT_LE(value * scale, static_cast<double>(counted))
                        << "drawn when only " << counted << " bytes were "
                        << (sync ? "flushed" : "written") << ": " << line;
                }
            }
        }
        EXPECT_GT(lines, 0u) << "no progress line in the trace";
        if (sync) {
            EXPECT_EQ(flushed.size(), 26u) << "parts flushed";
        }
        RecordProperty(sync ? "lines_with_sync" : "lines_without", std::to_string(lines));
    }
}

// A flush that fails is a write that failed: status 5, or 7 for the index. What was written
// stays, as after any failed write; a joined whole that is not known to be on the device stays
// private.
enum class synced {
    split_part_1,   // the index empty, part 1 complete
    split_parts,    // the index empty, every part complete
    split_set,      // every file complete, and yet a failure
    join_private,   // the whole complete, and private
    join_complete,  // the whole complete, with its final permissions
};

struct sync_fault {
    const char* name;
    bool split;
    std::vector<std::string> options;  // beyond --sync and -v
    const char* syscall;
    const char* error;
    const char* file;  // "." for the directory
    std::size_t occurrence;
    int status;
    const char* message;
    synced what;
};

void PrintTo(const sync_fault& f, std::ostream* os) {
    *os << f.name;
}

class SyncFaults : public Traced, public testing::WithParamInterface<sync_fault> {};

TEST_P(SyncFaults, EndAsAFailedWriteAndLeaveWhatWasWritten) {
    if (std::string reason = has_no_permission_bits(); !reason.empty()) GTEST_SKIP() << reason;
    const sync_fault& f = GetParam();
    const std::string whole = random_bytes(250000, 34);
    auto part = [&](int n) {
        return whole.substr(static_cast<std::size_t>(n - 1) * 100000, 100000);
    };
    const std::string index = "3\ndata.bin\n";
    bool sums = std::find(f.options.begin(), f.options.end(), "--sums") != f.options.end();
    bool overwrite = std::find(f.options.begin(), f.options.end(), "-o") != f.options.end();

    std::map<std::string, std::string> before;
    std::vector<std::string> args;
    if (f.split) {
        before["data.bin"] = whole;
        args = {"data.bin", "--sync", "-v", "-100000"};
        if (overwrite) {
            before["data.000"] = "9\nold.bin\n";
            for (int n = 1; n <= 3; ++n)
                before[member(n)] = random_bytes(100100, 50 + n);
        }
    } else {
        before["data.000"] = index;
        for (int n = 1; n <= 3; ++n)
            before[member(n)] = part(n);
        args = {"data.out", "-", "--sync", "-v"};
        if (overwrite) before["data.out"] = random_bytes(1000, 59);
    }
    args.insert(args.end(), f.options.begin(), f.options.end());
    // The sums file, as the run writes it when nothing fails.
    std::string sums_written;
    if (sums) {
        lay_out(before);
        ASSERT_EQ(run(args).status, 0);
        sums_written = read_file("data.sha256");
    }
    lay_out(before);
    run_result r = injected_run(args, f.syscall, f.error, f.occurrence, f.file);

    outcome want;
    want.status = f.status;
    want.err = std::string("parvek: ") + f.message + "\n";
    for (const auto& [name, bytes] : before)
        want.files[name] = exactly(bytes);
    std::string listed = std::string("data.000\n") + (sums ? "data.sha256\n" : "");
    int parts = f.what == synced::split_part_1 ? 1 : 3;
    for (int n = 1; n <= parts; ++n)
        listed += member(n) + "\n";
    if (f.split) {
        want.out = listed;
        want.files["data.000"] = exactly(f.what == synced::split_set ? index : "");
        if (sums) want.files["data.sha256"] = exactly("");
        for (int n = 1; n <= parts; ++n)
            want.files[member(n)] = exactly(part(n));
    } else {
        want.out = "4 parts => whole\n" + listed;
        want.files["data.out"] = exactly(whole);
    }
    if (f.what == synced::split_set && sums) want.files["data.sha256"] = exactly(sums_written);
    check(r, want);
    if (!f.split) {
        struct stat status;
        ASSERT_EQ(::stat(path("data.out").c_str(), &status), 0);
        unsigned expected = f.what == synced::join_private && !overwrite ? 0600 : 0644;
        EXPECT_EQ(status.st_mode & 0777, expected) << "the mode of data.out";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, SyncFaults,
                         testing::Values(sync_fault{"split: part 1 cannot be flushed",
                                                    true,
                                                    {},
                                                    "fsync",
                                                    "EIO",
                                                    "data.001",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::split_part_1},
                                         sync_fault{"split: the last part cannot be flushed",
                                                    true,
                                                    {},
                                                    "fsync",
                                                    "ENOSPC",
                                                    "data.003",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::split_parts},
                                         sync_fault{"split: the index cannot be flushed",
                                                    true,
                                                    {},
                                                    "fsync",
                                                    "EIO",
                                                    "data.000",
                                                    1,
                                                    7,
                                                    "cannot write index in file data.000",
                                                    synced::split_set},
                                         sync_fault{"split: the sums file cannot be flushed",
                                                    true,
                                                    {"--sums"},
                                                    "fsync",
                                                    "EIO",
                                                    "data.sha256",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::split_set},
                                         sync_fault{"split: the directory cannot be flushed",
                                                    true,
                                                    {},
                                                    "fsync",
                                                    "EIO",
                                                    ".",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::split_set},
                                         sync_fault{"split: the directory cannot be opened",
                                                    true,
                                                    {},
                                                    "openat",
                                                    "EACCES",
                                                    ".",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::split_set},
                                         sync_fault{"split -o: the directory cannot be flushed",
                                                    true,
                                                    {"-o"},
                                                    "fsync",
                                                    "EIO",
                                                    ".",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::split_set},
                                         sync_fault{"join: the whole cannot be flushed",
                                                    false,
                                                    {},
                                                    "fsync",
                                                    "EIO",
                                                    "data.out",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::join_private},
                                         sync_fault{"join: the directory cannot be flushed",
                                                    false,
                                                    {},
                                                    "fsync",
                                                    "EIO",
                                                    ".",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::join_complete},
                                         sync_fault{"join: the directory cannot be opened",
                                                    false,
                                                    {},
                                                    "openat",
                                                    "EMFILE",
                                                    ".",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::join_complete},
                                         sync_fault{"join -o: the whole cannot be flushed",
                                                    false,
                                                    {"-o"},
                                                    "fsync",
                                                    "EDQUOT",
                                                    "data.out",
                                                    1,
                                                    5,
                                                    "cannot write to output file",
                                                    synced::join_private}),
                         [](const testing::TestParamInfo<sync_fault>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

class Killed : public ParvekTest, public testing::WithParamInterface<const char*> {};

// Whatever moment a split dies at, the set it leaves either cannot be joined (no index, or an
// empty one) or joins into exactly the bytes that were split; a split with -o then mends it.
// Parts of whole blocks are cloned where the filesystem shares blocks, others read and written.
TEST_P(Killed, SplitLeavesNoSetThatJoinsIntoWrongBytes) {
    const std::string size = GetParam();
    std::string whole = random_bytes(4 << 20, 3);
    std::string older = random_bytes(3 << 20, 4);

    // Kill moments are spread over the time an undisturbed split takes on this machine.
    write_file("data.bin", whole);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"data.bin", size}).status, 0);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);

    std::mt19937 random(5);
    for (int i = 1; i <= 16; ++i) {
        clear();
        // Every other split replaces a complete set of other bytes, which may survive intact.
        bool over_older = i % 2 == 0;
        std::vector<std::string> args{"data.bin", size};
        if (over_older) {
            write_file("data.bin", older);
            ASSERT_EQ(run(args).status, 0);
            args.push_back("-o");
        }
        write_file("data.bin", whole);
        std::chrono::microseconds delay(
            std::uniform_int_distribution<long>(0, took.count())(random));
        run_result killed = run_killed(args, delay);
        ASSERT_TRUE(killed.status == 0 || killed.status == 128 + SIGKILL)
            << killed.status << " " << killed.err;

        SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay.count()) +
                     " us of " + std::to_string(took.count()));
        run_result join = run({"data.out", "-"});
        if (join.status == 0) {
            std::string joined = read_file("data.out");
            EXPECT_TRUE(joined == whole || (over_older && joined == older && killed.status != 0))
                << "joined " << joined.size() << " bytes that are not the split file";
        } else if (join.status == 3) {
            EXPECT_EQ(join.err, "parvek: cannot open file data.000\n");
            EXPECT_FALSE(exists("data.000"));
        } else {
            EXPECT_EQ(join.status, 6) << join.err;
            EXPECT_EQ(read_file("data.000"), "");
        }
        RecordProperty("kill_" + std::to_string(i),
                       std::to_string(delay.count()) +
                           " us: " + (killed.status == 0 ? "finished" : "killed") +
                           ", join status " + std::to_string(join.status));

        run_result again = run({"data.bin", size, "-o"});
        ASSERT_EQ(again.status, 0) << again.err;
        run_result rejoin = run({"data.out", "-", "-o"});
        ASSERT_EQ(rejoin.status, 0) << rejoin.err;
        EXPECT_TRUE(read_file("data.out") == whole) << "the rerun did not mend the set";
    }
}

INSTANTIATE_TEST_SUITE_P(PartSizes, Killed, testing::Values("-65000", "-65536"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string("size_") + (info.param + 1);
                         });

}  // namespace
