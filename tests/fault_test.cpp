// Makes the tool's system calls fail for real, one at a time, under strace, and kills it at
// random moments. Every failure must end with its own status and message and leave behind only
// what was complete before it. Which call to fail is taken from a traced run of the same
// command, never counted by hand, so the copy buffer's size may change freely.
//
// Bytes take one of two paths: the kernel copies them (copy_file_range) where a range starts on
// a block boundary of both files, and they are read and written through memory elsewhere. Part
// sizes of a whole number of 64 KiB blocks take the first path; one byte more, the second, but
// for a join's part 1, which starts at the whole file's offset 0. Each run checks its path.

#include <fcntl.h>
#include <signal.h>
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
#include <map>
#include <random>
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
    std::string target;  // copy_file_range's second file
    int part = 0;        // the part file opened most recently, 0 before any
    int opened = 0;      // how many times the file has been opened, this call included
    long result = 0;
    bool seek_set = false;  // an lseek to a given offset, not one that asks where it is
    bool injected = false;
};

// The file in the test directory, relative to it; "" for any other.
std::string in_directory(const std::string& file, const std::string& dir) {
    if (file.compare(0, dir.size() + 1, dir + "/") == 0) return file.substr(dir.size() + 1);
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
            // Each descriptor argument: digits right after "(" or ", ", then <path>.
            for (std::size_t left = line.find('<', open); left != std::string::npos;
                 left = line.find('<', left + 1)) {
                std::size_t digits = line.find_last_not_of("0123456789", left - 1);
                if (digits == left - 1 || (line[digits] != '(' && line[digits] != ' ')) continue;
                files.push_back(line.substr(left + 1, line.find('>', left) - left - 1));
            }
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

// Bytes the kernel copied into file, and bytes written to it from memory.
std::pair<long, long> bytes_by_path(const std::vector<traced_call>& calls,
                                    const std::string& file) {
    long kernel = 0;
    long memory = 0;
    for (const traced_call& call : calls) {
        if (call.syscall == "copy_file_range" && call.target == file && call.result > 0)
            kernel += call.result;
        if (call.syscall == "write" && call.file == file && call.result > 0) memory += call.result;
    }
    return {kernel, memory};
}

// Why the kernel cannot copy between two files in dir, or "" where it can.
std::string kernel_cannot_copy_in(const std::string& dir) {
    std::string from = dir + "/kernel-probe.in";
    std::string to = dir + "/kernel-probe.out";
    int in = ::open(from.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string bytes(65536, 'k');
    std::string why;
    if (in < 0 || out < 0 || ::write(in, bytes.data(), bytes.size()) != 65536) {
        why = "cannot make the probe files in " + dir;
    } else {
        off_t in_at = 0;
        off_t out_at = 0;
        ssize_t got = ::copy_file_range(in, &in_at, out, &out_at, bytes.size(), 0);
        if (got != 65536) {
            why = "copy_file_range between two files in " + dir + " gives " + std::to_string(got) +
                  (got < 0 ? std::string(" (") + std::strerror(errno) + ")" : "");
        }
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
enum class path { through_memory, by_kernel };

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

void PrintTo(command c, std::ostream* os) {
    *os << describe(c);
}

const char* describe(path p) {
    return p == path::by_kernel ? "by the kernel" : "through memory";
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
        static const std::string why_not = kernel_cannot_copy_in(dir());
        kernel_copies_ = why_not.empty();
        kernel_why_not_ = why_not;
    }

    // Runs parvek under strace with options, its log going to log_.
    run_result under_strace(std::vector<std::string> options,
                            const std::vector<std::string>& args) {
        // LeakSanitizer cannot work under ptrace; leaks are the end-to-end tests' business.
        std::string asan = "ASAN_OPTIONS=";
        if (const char* given = std::getenv("ASAN_OPTIONS")) asan += std::string(given) + ":";
        asan += "detect_leaks=0";
        std::vector<std::string> argv{"strace", "-f", "-E", asan, "-o", log_};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(tool_path());
        argv.insert(argv.end(), args.begin(), args.end());
        run_result r = run_program(argv);
        // strace says so when a relative path it watches already exists; not the tool's words.
        const std::string note = "strace: Requested path ";
        for (std::size_t at = r.err.find(note); at != std::string::npos; at = r.err.find(note))
            r.err.erase(at, r.err.find('\n', at) + 1 - at);
        return r;
    }

    std::vector<traced_call> traced_run(const std::vector<std::string>& args) {
        last_ = under_strace(
            {"-y", "-e",
             "trace=openat,read,write,close,unlink,ftruncate,fcntl,copy_file_range,lseek"},
            args);
        return parse_trace(log_, real_dir_);
    }

    // Runs with each injection (such as "read:error=EIO:when=2"), counting only calls on the
    // given files, and returns the traced calls on them too.
    run_result injected_run(const std::vector<std::string>& args,
                            const std::vector<std::string>& injections,
                            const std::vector<std::string>& files,
                            std::vector<traced_call>* calls = nullptr) {
        std::vector<std::string> options{"-y"};
        for (const std::string& file : files) {
            options.insert(options.end(), {"-P", file, "-P", real_dir_ + "/" + file});
        }
        std::string traced;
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
        for (const traced_call& call : traced_run({"probe", "-" + std::to_string((8 << 20) + 1)})) {
            if (call.syscall == "write" && call.file == "probe.001")
                size = std::max(size, static_cast<std::size_t>(call.result));
        }
        EXPECT_EQ(last_.status, 0) << last_.err;
        EXPECT_NE(size, 0u) << "no write to probe.001 traced";
        clear();
        return size;
    }

    void lay_out(const std::map<std::string, std::string>& files) {
        clear();
        for (const auto& [name, bytes] : files)
            write_file(name, bytes);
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
            std::size_t same =
                std::mismatch(got.begin(), got.begin() + std::min(got.size(), state.bytes.size()),
                              state.bytes.begin())
                    .first -
                got.begin();
            if (state.kind == file_state::exact) {
                EXPECT_TRUE(got == state.bytes)
                    << name << " holds " << got.size() << " bytes, equal to the "
                    << state.bytes.size() << " expected up to " << same;
            } else {
                EXPECT_TRUE(same == got.size() && got.size() >= state.at_least &&
                            (!state.short_of || got.size() < state.bytes.size()))
                    << name << " holds " << got.size() << " bytes, equal to the start of the "
                    << state.bytes.size() << " expected up to " << same << "; wanted at least "
                    << state.at_least << (state.short_of ? ", and fewer than all" : "");
            }
        }
    }

    std::string real_dir_;
    std::string log_;
    run_result last_;
    bool kernel_copies_ = false;
    std::string kernel_why_not_;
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

    model(command c, path p, std::size_t buffer) : cmd(c), copy(p) {
        // Parts of about two and a half copy buffers: several reads and writes each, and a
        // short last one of each too. The kernel's parts are whole 64 KiB blocks, and its whole
        // file ends inside a block.
        part_size = buffer * 5 / 2 / 65536 * 65536;
        if (copy == path::through_memory) part_size += 1;
        std::size_t size = part_size * 5 / 2 + (copy == path::by_kernel ? 1000 : 0);
        if (cmd == command::split_on_boundary) size = part_size * 3;
        whole = random_bytes(size, 2);
        parts = static_cast<int>((whole.size() + part_size - 1) / part_size);
        if (is_split()) {
            before["data.bin"] = whole;
            args = {"data.bin", "-v", "-" + std::to_string(part_size)};
            if (cmd == command::split_over_old_set) {
                args.push_back("-o");
                before["data.000"] = "9\nold.bin\n";
                for (int n = 1; n <= parts + 1; ++n)
                    before[member(n)] = random_bytes(part_size + 100, 10 + n);
            }
        } else {
            before["data.000"] = index();
            for (int n = 1; n <= parts; ++n)
                before[member(n)] = part(n);
            args = {"data.out", "-", "-v"};
            if (cmd == command::join_over_old_whole) {
                args.push_back("-o");
                before["data.out"] = random_bytes(whole.size() + 100, 9);
            }
        }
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
    // Bytes the kernel is meant to copy: all of them, or, through memory, the part a join writes
    // at offset 0 where the kernel can copy at all.
    std::size_t kernel_bytes(bool kernel_copies) const {
        if (!kernel_copies) return 0;
        if (copy == path::by_kernel) return whole.size();
        return is_split() ? 0 : std::min(part_size, whole.size());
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
        // Asking a stream where it is only decides whether the kernel copies; moving it past
        // what the kernel copied must work.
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

// The undisturbed run copied by the path its part sizes choose.
void expect_path(const std::vector<traced_call>& calls, const model& m, bool kernel_copies) {
    std::vector<std::string> targets{"data.out"};
    if (m.is_split()) {
        targets.clear();
        for (int n = 1; n <= m.parts; ++n)
            targets.push_back(member(n));
    }
    long kernel = 0;
    long memory = 0;
    for (const std::string& target : targets) {
        auto [by_kernel, through_memory] = bytes_by_path(calls, target);
        kernel += by_kernel;
        memory += through_memory;
    }
    EXPECT_EQ(kernel, static_cast<long>(m.kernel_bytes(kernel_copies)))
        << "bytes copied by the kernel, of " << m.whole.size();
    EXPECT_EQ(kernel + memory, static_cast<long>(m.whole.size()));
    testing::Test::RecordProperty("copied", std::to_string(kernel) + " bytes by the kernel, " +
                                                std::to_string(memory) + " through memory");
}

TEST_P(Faults, EachCallFailsInTurnWithItsStatusAndLosesNothingSilently) {
    const fault_case& c = GetParam();
    if (c.copy == path::by_kernel && !kernel_copies_) GTEST_SKIP() << kernel_why_not_;
    std::size_t buffer = copy_buffer_size();
    ASSERT_GT(buffer, 0u);
    model m(c.cmd, c.copy, buffer);

    // The same command, traced without faults, numbers the calls to fail.
    lay_out(m.before);
    std::vector<traced_call> calls = traced_run(m.args);
    {
        SCOPED_TRACE("the run without faults");
        check(last_, m.success());
        expect_path(calls, m, kernel_copies_);
    }
    std::map<std::string, std::vector<traced_call>> per_file;
    for (const traced_call& call : calls) {
        if (call.syscall == c.syscall) per_file[call.file].push_back(call);
    }
    for (const std::string& file : c.files)
        ASSERT_TRUE(per_file.count(file)) << "no " << c.syscall << " traced on " << file;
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
                lay_out(m.before);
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

constexpr path MEMORY = path::through_memory;
constexpr path KERNEL = path::by_kernel;

INSTANTIATE_TEST_SUITE_P(
    Calls, Faults,
    testing::Values(
        fault_case{command::split, MEMORY, "openat", OPEN_ERRORS, SPLIT_FILES},
        fault_case{command::split, MEMORY, "read", {"EIO"}, {"data.bin"}},
        fault_case{command::split, MEMORY, "write", {"ENOSPC", "EIO"}, WRITTEN_PARTS},
        fault_case{command::split, MEMORY, "close", {"EIO"}, SPLIT_FILES},
        fault_case{command::split_over_old_set, MEMORY, "openat", OPEN_ERRORS, SPLIT_FILES},
        fault_case{
            command::split_over_old_set, MEMORY, "ftruncate", {"EIO", "EPERM"}, WRITTEN_PARTS},
        fault_case{command::split_over_old_set, MEMORY, "fcntl", {"EBADF"}, WRITTEN_PARTS},
        fault_case{command::split_over_old_set, MEMORY, "write", {"ENOSPC"}, WRITTEN_PARTS},
        fault_case{
            command::split_on_boundary, MEMORY, "unlink", {"EIO", "EACCES", "EPERM"}, {"data.004"}},
        fault_case{command::join, MEMORY, "openat", OPEN_ERRORS, JOIN_FILES},
        fault_case{command::join,
                   MEMORY,
                   "read",
                   {"EIO"},
                   {"data.000", "data.001", "data.002", "data.003"}},
        fault_case{command::join, MEMORY, "write", {"ENOSPC", "EIO"}, {"data.out"}},
        fault_case{command::join, MEMORY, "close", {"EIO"}, JOIN_FILES},
        fault_case{command::join_over_old_whole, MEMORY, "openat", OPEN_ERRORS, {"data.out"}},
        fault_case{
            command::join_over_old_whole, MEMORY, "ftruncate", {"EIO", "EPERM"}, {"data.out"}},
        fault_case{command::join_over_old_whole, MEMORY, "fcntl", {"EBADF"}, {"data.out"}},
        fault_case{command::join_over_old_whole, MEMORY, "read", {"EIO"}, {"data.000", "data.001"}},
        fault_case{command::join_over_old_whole, MEMORY, "write", {"ENOSPC"}, {"data.out"}},
        // The kernel's path: opening and closing are the same, and each stream is asked where
        // it is and moved past what the kernel copied.
        fault_case{command::split, KERNEL, "openat", OPEN_ERRORS, SPLIT_FILES},
        fault_case{command::split, KERNEL, "close", {"EIO"}, SPLIT_FILES},
        fault_case{command::split, KERNEL, "lseek", {"EIO", "ESPIPE"}, SEEKING_SPLIT},
        fault_case{command::split_over_old_set, KERNEL, "lseek", {"EIO"}, SEEKING_SPLIT},
        fault_case{command::split_on_boundary, KERNEL, "unlink", {"EIO"}, {"data.004"}},
        fault_case{command::join, KERNEL, "openat", OPEN_ERRORS, JOIN_FILES},
        fault_case{command::join, KERNEL, "close", {"EIO"}, JOIN_FILES},
        fault_case{command::join, KERNEL, "lseek", {"EIO", "ESPIPE"}, SEEKING_JOIN},
        fault_case{command::join_over_old_whole, KERNEL, "lseek", {"EIO"}, {"data.out"}}),
    [](const testing::TestParamInfo<fault_case>& info) {
        std::string name = describe(info.param.cmd);
        name += std::string("_") + describe(info.param.copy);
        name += std::string("_") + info.param.syscall;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// A failed kernel copy hands the rest of its part to the read and the write, which report any
// failure of their own; a kernel that cannot copy here at all is not asked again in that run.
struct kernel_fault {
    const char* name;
    const char* injection;   // what copy_file_range returns instead
    const char* then;        // the read or write that fails next on the copy's files, if any
    const char* then_error;  // ... and its error
    bool never_again;        // the rest of the run copies through memory
};

void PrintTo(const kernel_fault& f, std::ostream* os) {
    *os << f.name;
}

class KernelFaults : public Traced,
                     public testing::WithParamInterface<std::tuple<command, kernel_fault>> {};

TEST_P(KernelFaults, EachCopyFailsInTurnAndTheReadOrTheWriteTakesOver) {
    const auto& [cmd, f] = GetParam();
    if (!kernel_copies_) GTEST_SKIP() << kernel_why_not_;
    model m(cmd, path::by_kernel, copy_buffer_size());
    lay_out(m.before);
    std::vector<traced_call> calls = traced_run(m.args);
    {
        SCOPED_TRACE("the run without faults");
        check(last_, m.success());
        expect_path(calls, m, kernel_copies_);
    }
    std::vector<std::size_t> copies;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].syscall == "copy_file_range") copies.push_back(i);
    }
    ASSERT_GE(copies.size(), 3u) << "the sizes give no first, middle and last copy";

    for (std::size_t occurrence :
         std::set<std::size_t>{1, (copies.size() + 1) / 2, copies.size()}) {
        const traced_call& copy = calls[copies[occurrence - 1]];
        std::vector<std::string> files{copy.file, copy.target};
        // strace counts only the calls on these files, and so does this.
        auto on_files = [&](const traced_call& call) {
            return call.file == copy.file || call.file == copy.target || call.target == copy.file ||
                   call.target == copy.target;
        };
        std::size_t copies_before = 0;
        std::size_t then_before = 0;
        for (std::size_t i = 0; i < copies[occurrence - 1]; ++i) {
            if (!on_files(calls[i])) continue;
            copies_before += calls[i].syscall == "copy_file_range";
            then_before += f.then != nullptr && calls[i].syscall == f.then;
        }
        std::vector<std::string> injections{"copy_file_range:" + std::string(f.injection) +
                                            ":when=" + std::to_string(copies_before + 1)};
        if (f.then != nullptr) {
            injections.push_back(std::string(f.then) + ":error=" + f.then_error +
                                 ":when=" + std::to_string(then_before + 1));
        }
        // A write fails only where bytes were left to write: the copy that found the end of
        // its source leaves none.
        bool bytes_left = copy.result > 0;
        outcome want = m.success();
        if (f.then != nullptr && std::string(f.then) == "read") want = m.read_failed(copy.part);
        if (f.then != nullptr && std::string(f.then) == "write" && bytes_left)
            want = m.write_failed(copy.part, true);

        std::string what = std::string(f.name) + " at copy #" + std::to_string(occurrence) +
                           " of " + std::to_string(copies.size()) + ", from " + copy.file + " to " +
                           copy.target;
        SCOPED_TRACE(what);
        lay_out(m.before);
        std::vector<traced_call> seen;
        run_result r = injected_run(m.args, injections, files, &seen);
        check(r, want);

        bool injected = false;
        bool copied_after = false;
        bool then_failed = false;
        for (const traced_call& call : seen) {
            if (call.syscall == "copy_file_range") {
                copied_after = copied_after || injected;
                injected = injected || call.injected;
            } else if (call.injected) {
                then_failed = true;
            }
        }
        EXPECT_TRUE(injected) << "the copy to fail was not reached";
        EXPECT_EQ(then_failed, want.status != 0) << "the " << (f.then ? f.then : "") << " to fail";
        // Every copy of the tool's runs touches the whole file, so all of them are seen.
        bool later_parts = calls[copies.back()].part > copy.part;
        if (f.never_again) {
            EXPECT_FALSE(copied_after) << "asked the kernel again after it cannot copy here";
        } else if (want.status == 0 && later_parts) {
            EXPECT_TRUE(copied_after) << "the later parts were not copied by the kernel";
        }
        RecordProperty("fault_" + std::to_string(occurrence),
                       what + ": status " + std::to_string(r.status) + ", " +
                           (r.err.empty() ? "no message" : r.err.substr(0, r.err.size() - 1)));
    }
}

const kernel_fault KERNEL_FAULTS[] = {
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
};

INSTANTIATE_TEST_SUITE_P(
    Copies, KernelFaults,
    testing::Combine(testing::Values(command::split, command::split_on_boundary, command::join),
                     testing::ValuesIn(KERNEL_FAULTS)),
    [](const testing::TestParamInfo<KernelFaults::ParamType>& info) {
        std::string name = describe(std::get<0>(info.param));
        name += std::string("_") + std::get<1>(info.param).name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The sums file's own failures, and those of reading back for the sums what the kernel copied:
// each ends with its status and leaves what it says. The set is three parts of whole 64 KiB
// blocks, so the kernel copies them where it can.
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
    if (reads_back && !kernel_copies_) GTEST_SKIP() << kernel_why_not_;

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
        sums_fault{"split: the seek back for part 1's sum fails", true, false, "lseek", "EIO",
                   "data.bin", 0, 4, "cannot read from input file", left::part_1_only},
        sums_fault{"split: reading back part 1 fails", true, false, "read", "EIO", "data.bin", 1, 4,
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
        sums_fault{"join: the seek back for part 1's sum fails", false, false, "lseek", "EIO",
                   "data.001", 0, 4, "cannot read from input file", left::whole_part_1},
        sums_fault{"join: reading back part 1 fails", false, false, "read", "EIO", "data.001", 1, 4,
                   "cannot read from input file", left::whole_part_1}),
    [](const testing::TestParamInfo<sums_fault>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// With -o, a join reads every part before it empties the older whole, and compares each part as
// it copies it with what it read then. Here the run is held by strace just after the older whole
// is emptied, and part 2 changes meanwhile: the copy catches it. Parts of whole blocks, so that
// the kernel copies them and the sums come from reading them back.
TEST_F(Traced, APartChangedAfterTheReadPassEndsWithStatus9) {
    const std::size_t part_size = 2 * 65536;
    const std::string whole = random_bytes(part_size * 3, 32);
    write_file("data.bin", whole);
    ASSERT_EQ(run({"data.bin", "--sums", "-" + std::to_string(part_size)}).status, 0);
    write_file("data.out", "the older whole\n");
    std::string changed = whole.substr(part_size, part_size);
    changed[part_size / 2] ^= 1;
    std::atomic<bool> done{false};
    std::thread changer([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::error_code error;
        while (!done && std::chrono::steady_clock::now() < deadline &&
               fs::file_size(path("data.out"), error) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!done) write_file("data.002", changed);
    });
    std::vector<traced_call> calls;
    run_result r = injected_run({"data.out", "-", "-o"}, {"ftruncate:delay_exit=1500000:when=1"},
                                {"data.out"}, &calls);
    done = true;
    changer.join();
    bool delayed = false;
    for (const traced_call& call : calls)
        delayed = delayed || call.syscall == "ftruncate";
    ASSERT_TRUE(delayed) << "the older whole was not emptied under strace";
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "parvek: checksum mismatch in file data.002\n");
    EXPECT_TRUE(read_file("data.out") == whole.substr(0, part_size) + changed)
        << "data.out holds " << read_file("data.out").size() << " bytes";
}

class Killed : public ParvekTest, public testing::WithParamInterface<const char*> {};

// Whatever moment a split dies at, the set it leaves either cannot be joined (no index, or an
// empty one) or joins into exactly the bytes that were split; a split with -o then mends it.
// Parts of whole blocks are copied by the kernel, others through memory.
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
