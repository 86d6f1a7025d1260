// Lines are written and read as GNU sha256sum 9.1 writes and reads them, so that its -c checks
// what a split writes (as shasum -a 256 -c does, but for a name holding a carriage return, whose
// escape shasum does not know), and a sums file made by either is read here:
// - A name holding a backslash, a newline or a carriage return is written escaped (\\, \n, \r),
//   and the line then begins with a backslash; only such a line is unescaped when read, and any
//   other escape in it makes the line unreadable.
// - Read, a line loses one CR before its LF. An empty line and one that begins with '#' are
//   skipped; white space before the sum is skipped; everything after the type mark (' ' or
//   '*'), or up to the last ')' of the tag form, is the name, spaces included.
// - Decided here, where sha256sum is looser: a line that is not one of the three forms (for
//   example a sum and a name with one space between) makes the file unreadable rather than
//   being passed over, and a file that gives no sum at all is unreadable too, since a check
//   that finds nothing to check must not pass for one that did.
// - A file is read a line at a time, and only the line is held: a sums file downloaded for a
//   whole directory costs no more memory than one for the set. A line longer than any name can
//   make (SUMS_LINE_LIMIT) makes the file unreadable once that much of it is read, instead of
//   growing the line: the room for it is made before the run opens anything.

#include <cstdio>
#include <string>
#include <string_view>

#include "compare_names.h"
#include "platform/platform.h"
#include "sums_file.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 64 digits at the start of text, in either case.
bool read_digest(std::string_view text, sha256_digest& digest) {
    if (text.size() < 64) return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        int high = hex_value(text[2 * i]);
        int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

// The name as it stands in a line, unescaped when the line began with a backslash. A file's
// name is never empty and never holds a NUL.
bool read_name(std::string_view text, bool escaped, std::string& name) {
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\0') return false;
        if (escaped && c == '\\') {
            char next = ++i < text.size() ? text[i] : '\0';
            if (next == 'n') {
                c = '\n';
            } else if (next == 'r') {
                c = '\r';
            } else if (next != '\\') {
                return false;
            }
        }
        name += c;
    }
    return !name.empty();
}

// "SHA256 (NAME) = HEX" after its optional backslash; the space before '(' and the blanks
// around '=' may be missing or, around '=', be more.
bool read_tag_line(std::string_view line, bool escaped, sums_entry& entry) {
    std::string_view rest = line.substr(6);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest[0] != '(') return false;
    rest.remove_prefix(1);
    std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos) return false;
    if (!read_name(rest.substr(0, close), escaped, entry.name)) return false;
    rest.remove_prefix(close + 1);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t'))
        rest.remove_prefix(1);
    if (rest.empty() || rest[0] != '=') return false;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t'))
        rest.remove_prefix(1);
    return rest.size() == 64 && read_digest(rest, entry.digest);
}

// "HEX  NAME" or "HEX *NAME" after its optional backslash.
bool read_text_line(std::string_view line, bool escaped, sums_entry& entry) {
    if (line.size() < 66 || !read_digest(line, entry.digest)) return false;
    if (!is_space(line[64]) || (line[65] != ' ' && line[65] != '*')) return false;
    return read_name(line.substr(66), escaped, entry.name);
}

}  // namespace

sums_line_kind read_sums_line(std::string_view line, sums_entry& entry) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') return sums_line_kind::skipped;
    while (!line.empty() && is_space(line[0]))
        line.remove_prefix(1);
    bool escaped = !line.empty() && line[0] == '\\';
    if (escaped) line.remove_prefix(1);
    bool read = line.substr(0, 6) == "SHA256" ? read_tag_line(line, escaped, entry)
                                              : read_text_line(line, escaped, entry);
    return read ? sums_line_kind::entry : sums_line_kind::unreadable;
}

void write_sums_line(std::FILE* stream, std::string_view name, const sha256_digest& digest) {
    std::string_view file = last_component(name);
    auto escaped = [](char c) { return c == '\\' || c == '\n' || c == '\r'; };
    bool any_escaped = false;
    for (char c : file)
        any_escaped = any_escaped || escaped(c);
    if (any_escaped) std::putc('\\', stream);
    std::fputs(sha256_hex(digest).data(), stream);
    std::fputs("  ", stream);
    for (char c : file) {
        if (escaped(c)) {
            std::putc('\\', stream);
            c = c == '\n' ? 'n' : c == '\r' ? 'r' : c;
        }
        std::putc(c, stream);
    }
    std::putc('\n', stream);
}

sums_reader start_sums_reader() {
    sums_reader reader;
    reader.line.reserve(SUMS_LINE_LIMIT);
    reader.entry.name.reserve(SUMS_LINE_LIMIT);
    return reader;
}

sums_step next_sums_line(std::FILE* stream, sums_reader& reader) {
    std::string& line = reader.line;
    line.clear();
    int c = std::getc(stream);
    if (c == EOF) return std::ferror(stream) ? sums_step::unreadable : sums_step::ended;
    for (; c != EOF && c != '\n'; c = std::getc(stream)) {
        if (line.size() == SUMS_LINE_LIMIT) return sums_step::unreadable;
        line += static_cast<char>(c);
    }
    if (std::ferror(stream)) return sums_step::unreadable;
    switch (read_sums_line(line, reader.entry)) {
        case sums_line_kind::entry:
            return sums_step::entry;
        case sums_line_kind::skipped:
            return sums_step::skipped;
        case sums_line_kind::unreadable:
            break;
    }
    return sums_step::unreadable;
}

namespace {

// Which file of the set the name is, compared with the whole's name and with the index's
// without its digits by equal: a member's number, SUMS_WHOLE, or -1.
template <typename Equal>
int file_of_set(std::string_view name, std::string_view whole, std::string_view stem, Equal equal) {
    // A whole named like a member of its own set (x.999) is named by its own line.
    if (equal(name, whole)) return SUMS_WHOLE;
    if (name.size() != stem.size() + 3 || !equal(name.substr(0, stem.size()), stem)) return -1;
    std::string_view digits = name.substr(stem.size());
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
    }
    return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

std::string member_path(std::string_view whole_name, int number) {
    return number == SUMS_WHOLE ? std::string(whole_name) : part_name(whole_name, number);
}

}  // namespace

listed_name member_listed(std::string_view listed, std::string_view whole_name) {
    listed_name name;
    std::string sums = sums_file_name(whole_name);
    std::string_view sums_directory =
        std::string_view(sums).substr(0, sums.size() - last_component(sums).size());
    name.path = std::string(root_length(listed) > 0 ? "" : sums_directory) + std::string(listed);
    std::string path = lexical_path(sums_directory, listed);
    std::string whole = lexical_path("", whole_name);
    std::string index = part_name(whole_name, 0);
    // The members' names: the same up to their last three digits.
    std::string stem = lexical_path("", index);
    stem.resize(stem.size() - 3);
    name.by_path = file_of_set(path, whole, stem, same_name);
    if (name.by_path < 0) {
        name.by_path = file_of_set(path, whole, stem, equal_but_for_case);
        name.case_only = name.by_path >= 0;
    }
    std::string_view index_file = last_component(index);
    name.by_component = file_of_set(last_component(listed), last_component(whole_name),
                                    index_file.substr(0, index_file.size() - 3), same_name);
    return name;
}

int named_by_path(const listed_name& name, std::string_view whole_name) {
    if (!name.case_only || name.by_path < 0) return name.by_path;
    return names_one_file(name.path, member_path(whole_name, name.by_path)) ? name.by_path : -1;
}
