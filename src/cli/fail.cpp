#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cli.h"

void fail(int status, const char* format, ...) {
    std::fputs("parvek: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::exit(status);
}
