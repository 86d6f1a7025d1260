/*
 * Compares names in two ways: as text alone, by resolving a path's components or folding ASCII
 * case, and by file identity, looked up only once the text leaves the question open.
 */
#include "compare_names.h"

#include <string>
#include <string_view>
#include <vector>

#include "fileio/guard.h"
#include "platform/platform.h"

std::string lexical_path(std::string_view directory, std::string_view path) {
    std::string joined(root_length(path) > 0 ? "" : directory);
    joined += path;
    std::size_t root = root_length(joined);
    std::string lexical;
    for (char c : joined.substr(0, root))
        lexical += is_separator(c) ? '/' : c;
    // Above a root that ends with a separator there is nothing: ".." there stays there.
    bool absolute = root > 0 && is_separator(joined[root - 1]);
    // These views point into joined, which must stay unchanged until the result is built.
    std::vector<std::string_view> components;
    std::string_view rest = std::string_view(joined).substr(root);
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        std::string_view component = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (component.empty() || component == ".") continue;
        // A ".." with nothing left to cancel is kept in a relative path: a/../../b gives ../b,
        // while /../b gives /b.
        if (component == ".." && !components.empty() && components.back() != "..") {
            components.pop_back();
        } else if (component != ".." || !absolute) {
            components.push_back(component);
        }
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) lexical += '/';
        lexical += components[i];
    }
    return lexical;
}

bool equal_but_for_case(std::string_view a, std::string_view b) {
    // Bytes outside A to Z, those of multibyte UTF-8 characters included, must match exactly,
    // whatever the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool names_one_file(std::string_view a, std::string_view b) {
    if (same_name(a, b)) return true;
    // Hard links with unrelated names stop here, though they share an identity.
    if (!equal_but_for_case(a, b)) return false;
    file_identity first;
    file_identity second;
    // A name that cannot be identified makes the answer false.
    return identify_name(std::string(a).c_str(), true, first) &&
           identify_name(std::string(b).c_str(), true, second) && same_file(first, second);
}
