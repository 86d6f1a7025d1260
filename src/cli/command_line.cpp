// The option walk runs from the last argument back to the second, so which complaint a bad
// command line gets depends on where its pieces stand; scripts see these exact texts.
//
// Decided here, where the rules leave room:
// - A size is scanned like "%ld" (white space, optional sign, digits, anything after ignored)
//   into 64 bits on every system, and never wraps: above 9223372036854775807 it is refused when
//   the walk reaches it; below the smallest it is kept as a negative size and refused with the
//   other non-positive ones.
// - --sums, --sync and --progress are options like -v and -o: taken wherever they stand after
//   the file name, before a size is looked for, so they never count as a second size. Only
//   those exact texts; -sums, --sum, --sums=..., --SYNC are refused as sizes, as they always
//   were.
// - --size=SIZE is the size too, in the same row, so that it counts as a size wherever the walk
//   meets it: digits and a unit, K, M, G, T in powers of 1024 (also KiB, MiB, GiB, TiB, and k)
//   or KB, MB, GB, TB in powers of 1000, nothing else (no sign, space or fraction: what a
//   person means by 1.5G or 10kB is not for the tool to guess). A value past the largest size
//   is refused, never cut or saturated.
// - A lone --help prints the usage text and a pointer to the manual on standard output, and a
//   lone --version the version, the copyright and the licence, with status 0, but only where
//   no file of that name exists: a real file of that name is split as before. With any other
//   argument the line is read as before, since a join's whole file never exists yet and a join
//   of a set named --help must not end with status 0 having joined nothing. A lone "/?", which
//   names no file on Windows, is --help there.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "failures.h"
#include "platform/platform.h"
#include "version.h"

run_settings_record run_settings;

namespace {

[[noreturn]] void complain(const char* complaint) {
    print_usage(stderr);
    print_text(stderr, "%s\n", complaint);
    std::exit(1);
}

constexpr std::int64_t KIB = 1024;
constexpr std::int64_t KB = 1000;

struct size_unit {
    const char* name;
    std::int64_t bytes;
};

constexpr size_unit SIZE_UNITS[] = {
    {"", 1},
    {"K", KIB},
    {"k", KIB},
    {"KiB", KIB},
    {"M", KIB* KIB},
    {"MiB", KIB* KIB},
    {"G", KIB* KIB* KIB},
    {"GiB", KIB* KIB* KIB},
    {"T", KIB* KIB* KIB* KIB},
    {"TiB", KIB* KIB* KIB* KIB},
    {"KB", KB},
    {"MB", KB* KB},
    {"GB", KB* KB* KB},
    {"TB", KB* KB* KB* KB},
};

// The value of --size's text: digits, then one of the units or none.
std::int64_t size_with_unit(const char* text) {
    const char* at = text;
    std::int64_t digits = 0;
    bool past = false;
    for (; *at >= '0' && *at <= '9'; ++at) {
        int digit = *at - '0';
        past = past || digits > (MAX_PART_SIZE - digit) / 10;
        if (!past) digits = digits * 10 + digit;
    }
    std::int64_t unit = 0;
    for (const size_unit& known : SIZE_UNITS) {
        if (std::strcmp(at, known.name) == 0) unit = known.bytes;
    }
    if (at == text || unit == 0) {
        complain(
            ">> you may specify --size only as digits and an optional unit: "
            "K, M, G, T, KB, MB, GB or TB");
    }
    if (past || digits > MAX_PART_SIZE / unit) {
        complain(">> you may specify --size only up to 9223372036854775807 bytes");
    }
    return digits * unit;
}

}  // namespace

void print_usage(std::FILE* stream) {
    print_text(stream, "version %s of %s\n", "1C", "2006 May 1");
    print_text(stream, "usage: parvek {file} [-] [-v] [-o] [-{size}]\n");
    print_text(stream, "where\n");
    print_text(stream, "    [-] indicates joining instead of splitting\n");
    print_text(stream, "    [-v] enables verbose mode\n");
    print_text(stream, "    [-o] allows overwriting of existing files\n");
    print_text(stream, "    [-{size}] specifies the maximum size ");
    print_text(stream, "of each file part in bytes\n");
}

void apply_option(const char* text) {
    if (std::strcmp(text, "") == 0) {
        run_settings.split = false;
    } else if (std::strcmp(text, "v") == 0) {
        run_settings.verbose = true;
    } else if (std::strcmp(text, "o") == 0) {
        run_settings.overwrite = true;
    } else if (std::strcmp(text, "-sums") == 0) {
        run_settings.sums = true;
    } else if (std::strcmp(text, "-sync") == 0) {
        run_settings.sync = true;
    } else if (std::strcmp(text, "-progress") == 0) {
        run_settings.progress = true;
    } else if (run_settings.size_given) {
        complain(">> you may specify at most one size");
    } else if (std::strncmp(text, "-size=", 6) == 0) {
        run_settings.part_size = size_with_unit(text + 6);
        run_settings.size_given = true;
    } else {
        // long long has 64 bits everywhere, where long has 32 on Windows and 32-bit systems;
        // strtoll saturates where "%ld" would be undefined, and says so.
        static_assert(LLONG_MAX == MAX_PART_SIZE, "a size is scanned into exactly the part size");
        char* end = nullptr;
        errno = 0;
        long long size = std::strtoll(text, &end, 10);
        if (end == text) complain(">> you may specify only an integer size");
        if (errno == ERANGE && size > 0) {
            complain(">> you may specify only a size up to 9223372036854775807");
        }
        run_settings.part_size = size;
        run_settings.size_given = true;
    }
}

void parse_command_line(int count, const char* const* vector) {
    run_settings.size_given = false;
    if (count < 2) complain(">> you must specify a file");
    if (count == 2) {
        const char* only = vector[1];
        bool help = std::strcmp(only, "--help") == 0 && name_is_free(only);
        if (help || is_system_help_switch(only)) {
            print_usage(stdout);
            // The usage text stays as it always was; the long options are told of after it.
            print_text(stdout,
                       "--sums: a split also writes the set's SHA-256 sums, which a join checks\n");
            print_text(stdout,
                       "--size=SIZE: the size with a unit, as --size=10M for a file past 99.9 MB;\n"
                       "    K, M, G, T are powers of 1024, KB, MB, GB, TB powers of 1000\n");
            print_text(stdout,
                       "--progress: a split or join shows on a terminal how far it has come\n");
            print_text(stdout,
                       "--sync: a split or join ends only once every file it wrote is on its "
                       "device\n");
            print_text(stdout, "manual: man parvek (Windows: parvek.html beside parvek.exe)\n");
            finish_standard_output();
            std::exit(0);
        }
        if (std::strcmp(only, "--version") == 0 && name_is_free(only)) {
            print_text(stdout, "parvek %s\n%s\n%s\n", PARVEK_VERSION, PARVEK_COPYRIGHT,
                       PARVEK_LICENSE_NAME);
            finish_standard_output();
            std::exit(0);
        }
    }
    run_settings.whole_name = vector[1];
    for (int i = count - 1; i >= 2; --i) {
        if (vector[i][0] != '-') complain(">> you may specify only one file");
        apply_option(vector[i] + 1);
    }
    if (run_settings.part_size <= 0) complain(">> you may specify only a positive size");
}

void finish_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) write_failed();
}
