/*
 * Formats the complaint and exits, also for a listing that standard output did not take.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"
#include "platform/platform.h"

void fail(int status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string message = "parvek: ";
    message += format;
    message += '\n';
    vprint_text(stderr, message.c_str(), arguments);
    va_end(arguments);
    std::exit(status);
}

void finish_standard_output() {
    // The flush tests only bytes still buffered; the error indicator remembers writes that failed
    // earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail(5, "cannot write to output file");
}
