#include <cstdarg>
#include <cstdio>

#include "platform.h"

namespace {

// One text at a time: each is written before the next is formatted.
char text[TEXT_LIMIT];

}  // namespace

void print_text(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprint_text(stream, format, arguments);
    va_end(arguments);
}

void vprint_text(std::FILE* stream, const char* format, va_list arguments) {
    int size = std::vsnprintf(text, sizeof text, format, arguments);
    if (size <= 0) return;
    std::size_t length = static_cast<std::size_t>(size);
    write_text(stream, text, length < sizeof text ? length : sizeof text - 1);
}
