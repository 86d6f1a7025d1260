#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"
#include "fileio/fileio.h"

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
