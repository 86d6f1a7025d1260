// Windows: both slashes separate directories, "C:name" is name in the current directory of drive
// C, and "\\server\share\" is a root of its own.

#include <string_view>

#include "platform.h"

std::string_view last_component(std::string_view path) {
    std::size_t separator = path.find_last_of("/\\:");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

std::size_t root_length(std::string_view path) {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // \\server\share\, or \\?\C:\ for a name past the path limit.
        std::size_t at = 2;
        for (int component = 0; component < 2 && at < path.size(); ++component) {
            while (at < path.size() && !is_separator(path[at]))
                ++at;
            if (at < path.size()) ++at;
        }
        return at;
    }
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
    return !path.empty() && is_separator(path[0]) ? 1 : 0;
}
