// Windows: both slashes separate directories, and "C:name" is name on drive C.

#include <string_view>

#include "platform.h"

std::string_view last_component(std::string_view path) {
    std::size_t separator = path.find_last_of("/\\:");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}
