// POSIX: '/' is the only separator; a backslash is an ordinary character of a name.

#include <string_view>

#include "platform.h"

std::string_view last_component(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_separator(char c) {
    return c == '/';
}

std::size_t root_length(std::string_view path) {
    return !path.empty() && path[0] == '/' ? 1 : 0;
}
