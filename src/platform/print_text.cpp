/*
 * Formats printf-style arguments into one string and hands it whole to write_text, since a console
 * needs complete text to convert.
 */
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform.h"

void print_text(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprint_text(stream, format, arguments);
    va_end(arguments);
}

void vprint_text(std::FILE* stream, const char* format, va_list arguments) {
    va_list again;
    // Measuring uses up arguments, so the second pass needs its own copy.
    va_copy(again, arguments);
    int size = std::vsnprintf(nullptr, 0, format, arguments);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    write_text(stream, text);
}
