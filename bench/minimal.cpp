// The least a program can do to make and join the same sets as parvek, safely (every count
// checked), for bench/run to time beside it: the floor parvek's guards and streams are measured
// against. It takes only the command lines bench/run gives:
//
//   minimal WHOLE [-o] [-SIZE]    cuts WHOLE into BASE.000 (the index) and BASE.001 ...
//   minimal WHOLE - [-o]          joins BASE.001 ... into WHOLE, as BASE.000 counts them
//
// Every file is opened with O_TRUNC, whatever it was: no file is looked at before it is
// opened, or checked after. A split reads whole parts, up to 1 MiB at a time, and writes each
// part with one call; a join reads and writes 1 MiB at a time. Linux only.
//
// Built with -DMINIMAL_GUARDED=1 it makes, besides, only the calls that a run needs to stop
// before it changes anything and to check each file on its descriptor: with -o, before the run,
// each member that is there is looked at (lstat) and opened as it will be and closed; in the
// run, each member is opened without O_TRUNC and without following a link, checked on its
// descriptor (fstat: a regular file), and emptied (ftruncate) only where it holds bytes. That
// is the floor for any program that is as safe as parvek.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef MINIMAL_GUARDED
#define MINIMAL_GUARDED 0
#endif

namespace {

constexpr bool GUARDED = MINIMAL_GUARDED != 0;
constexpr long BUFFER = 1 << 20;
alignas(4096) char buffer[BUFFER];

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "minimal: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::string member(const std::string& base, long n) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%03ld", n);
    return base + suffix;
}

int create(const std::string& name) {
    if (!GUARDED) {
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) fail("open " + name);
        return fd;
    }
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) fail("open " + name);
    if (status.st_size != 0 && ::ftruncate(fd, 0) != 0) fail("ftruncate " + name);
    return fd;
}

// The look before a run with -o: what is at name, and whether it can be opened as it will be.
void look_at(const std::string& name, int flags) {
    struct stat status;
    if (::lstat(name.c_str(), &status) != 0) return;
    if (!S_ISREG(status.st_mode)) fail("not a regular file: " + name);
    int fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::close(fd) != 0) fail("open " + name);
}

void write_all(int fd, const char* bytes, long count, const std::string& name) {
    while (count > 0) {
        ssize_t done = ::write(fd, bytes, static_cast<std::size_t>(count));
        if (done <= 0) fail("write " + name);
        bytes += done;
        count -= done;
    }
}

// Reads up to count bytes, fewer only at the end of the file.
long read_full(int fd, char* bytes, long count, const std::string& name) {
    long got = 0;
    while (got < count) {
        ssize_t now = ::read(fd, bytes + got, static_cast<std::size_t>(count - got));
        if (now < 0) fail("read " + name);
        if (now == 0) break;
        got += now;
    }
    return got;
}

void close_file(int fd, const std::string& name) {
    if (::close(fd) != 0) fail("close " + name);
}

void split(const std::string& whole, const std::string& base, long size) {
    int in = ::open(whole.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("open " + whole);
    struct stat status;
    if (::fstat(in, &status) != 0) fail("fstat " + whole);
    long parts = static_cast<long>((status.st_size + size - 1) / size);
    if (GUARDED) {
        for (long n = 0; n <= parts; ++n)
            look_at(member(base, n), O_WRONLY);
    }
    std::string index = std::to_string(parts) + "\n" + whole + "\n";
    int out = create(member(base, 0));
    write_all(out, index.data(), static_cast<long>(index.size()), member(base, 0));
    close_file(out, member(base, 0));
    // Whole parts at a time where they fit in the buffer, so that each is one write.
    long chunk = size < BUFFER ? BUFFER / size * size : BUFFER;
    long held = 0;
    long at = 0;
    for (long n = 1; n <= parts; ++n) {
        std::string name = member(base, n);
        out = create(name);
        for (long left = size; left > 0;) {
            if (at == held) {
                held = read_full(in, buffer, chunk, whole);
                at = 0;
                if (held == 0) break;
            }
            long now = held - at < left ? held - at : left;
            write_all(out, buffer + at, now, name);
            at += now;
            left -= now;
        }
        close_file(out, name);
    }
    close_file(in, whole);
}

void join(const std::string& whole, const std::string& base) {
    int in = ::open(member(base, 0).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("open " + member(base, 0));
    long got = read_full(in, buffer, 4096, member(base, 0));
    close_file(in, member(base, 0));
    buffer[got < 4096 ? got : 4095] = '\0';
    long count = std::strtol(buffer, nullptr, 10);
    if (GUARDED) {
        for (long n = 1; n <= count; ++n)
            look_at(member(base, n), O_RDONLY);
    }
    int out = create(whole);
    for (long n = 1; n <= count; ++n) {
        std::string name = member(base, n);
        in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        if (in < 0 || (GUARDED && (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode))))
            fail("open " + name);
        while ((got = read_full(in, buffer, BUFFER, name)) > 0)
            write_all(out, buffer, got, whole);
        close_file(in, name);
    }
    close_file(out, whole);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string whole = argv[1];
    std::string base = whole.substr(0, whole.rfind('.'));
    bool joining = false;
    long size = 100000;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "-") {
            joining = true;
        } else if (option.size() > 1 && option[0] == '-' && option != "-o") {
            size = std::strtol(argv[i] + 1, nullptr, 10);
            if (size <= 0) return 2;
        }
    }
    if (joining) {
        join(whole, base);
    } else {
        split(whole, base, size);
    }
    return 0;
}
