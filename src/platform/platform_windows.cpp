// Windows: names go through the wide API so that any name works whatever the code page, every
// file descriptor is switched to binary (the C runtime opens text by default and would turn
// each LF into CR LF), and a file is identified by its volume serial number and file index.
// Standard output and error stay text, as Windows programs' do; on a console, which would show
// UTF-8 bytes in its own code page, text is written as UTF-16 characters instead.

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace {

std::wstring wide(const char* utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &text[0], size);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    int length = static_cast<int>(utf8.size());
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, &text[0], size);
    return text;
}

std::string utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &bytes[0], size, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(size - 1));
    return bytes;
}

bool identify_handle(HANDLE handle, file_identity& identity) {
    identity = file_identity{};
    if (GetFileType(handle) != FILE_TYPE_DISK) return true;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.file =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.known = true;
    identity.directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity.link = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    identity.regular = !identity.directory && !identity.link;
    if (identity.regular) {
        identity.size = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
            information.nFileSizeLow);
    }
    return true;
}

// Whether long paths are on for this process: Windows 10 1607 and later, with the system's
// setting and a manifest that asks for them. Asked once.
bool long_paths_enabled() {
    static const bool enabled = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        FARPROC found =
            ntdll != nullptr ? GetProcAddress(ntdll, "RtlAreLongPathsEnabled") : nullptr;
        if (found == nullptr) return false;
        // Through void (*)(), which any function pointer may be cast to and from.
        auto are_enabled =
            reinterpret_cast<BOOLEAN(WINAPI*)()>(reinterpret_cast<void (*)()>(found));
        return are_enabled() != FALSE;
    }();
    return enabled;
}

// UTF-16 units of one name, on NTFS, FAT and exFAT alike.
constexpr std::size_t NAME_LIMIT = 255;

// A name that the system holds no file by: one of its components is longer than a name may
// be, or, where long paths are off and it is no \\?\ name, its full path takes MAX_PATH units
// or more. Windows refuses such a name in every call; wine does not, so it is refused here.
bool beyond_limits(const std::wstring& name) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == L'\\' || name[i] == L'/') {
            if (i - start > NAME_LIMIT) return true;
            start = i + 1;
        }
    }
    if (name.rfind(L"\\\\?\\", 0) == 0 || long_paths_enabled()) return false;
    // The size it needs, its terminating null included.
    return GetFullPathNameW(name.c_str(), 0, nullptr, nullptr) > MAX_PATH;
}

// The wide name for the system's calls, or, for a name beyond its limits, none.
bool system_name(const char* name, std::wstring& path) {
    path = wide(name);
    if (!beyond_limits(path)) return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

HANDLE open_handle(const char* name, DWORD access, DWORD disposition, DWORD flags) {
    std::wstring path;
    if (!system_name(name, path)) return INVALID_HANDLE_VALUE;
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, flags, nullptr);
}

std::FILE* binary_stream(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    if (_setmode(fd, _O_BINARY) == -1) {
        _close(fd);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) _close(fd);
    return stream;
}

std::FILE* write_stream(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), 0);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return binary_stream(fd, "wb");
}

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

process_start start_process(int& count, char**& vector) {
    process_start start;
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) >= 0) continue;
        // The opposite of the descriptor's use, so that any use of it fails. A device has no
        // identity here, so the stand-in's stays unknown.
        int null = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (null < 0 || (null != fd && (_dup2(null, fd) != 0 || _close(null) != 0))) {
            start.failed = "NUL";
            return start;
        }
    }

    // The narrow arguments are in the ANSI code page, which cannot hold every name.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    int wide_count = 0;
    wchar_t** wide_vector = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide_vector == nullptr) return start;
    for (int i = 0; i < wide_count; ++i)
        arguments.push_back(utf8(wide_vector[i]));
    LocalFree(wide_vector);
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    count = wide_count;
    vector = pointers.data();
    return start;
}

std::FILE* open_for_reading(const char* name, bool, file_identity& identity) {
    std::wstring path;
    if (!system_name(name, path)) return nullptr;
    std::FILE* stream = binary_stream(_wopen(path.c_str(), _O_RDONLY), "rb");
    if (stream != nullptr && !identify_handle(handle_of(stream), identity)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

std::FILE* create_new_file(const char* name, unsigned, bool& name_taken, file_identity& identity) {
    HANDLE handle = open_handle(name, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    DWORD error = GetLastError();
    // A name Windows reserves for a device opens that device (nul.000) or "exists" without
    // being a file (com1.001); either is told from a file by its identity.
    file_identity existing;
    name_taken = handle == INVALID_HANDLE_VALUE &&
                 (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) &&
                 (!identify_name(name, false, existing) || existing.known);
    if (handle != INVALID_HANDLE_VALUE && !identify_handle(handle, identity)) {
        CloseHandle(handle);
        return nullptr;
    }
    return write_stream(handle);
}

std::FILE* open_without_emptying(const char* name, unsigned, bool follow_link, bool,
                                 file_identity& identity) {
    // A link is opened as itself, so that it can be refused before anything is written.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = open_handle(name, GENERIC_WRITE, OPEN_ALWAYS, flags);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!identify_handle(handle, identity) || identity.link) {
        CloseHandle(handle);
        return nullptr;
    }
    return write_stream(handle);
}

bool can_open(const char* name, bool for_writing) {
    // A part without read access, or one that another program holds without sharing it, is
    // told by the open itself.
    HANDLE handle = for_writing
                        ? open_handle(name, GENERIC_WRITE, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT)
                        : open_handle(name, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

bool identify_stream(std::FILE* stream, file_identity& identity) {
    return identify_handle(handle_of(stream), identity);
}

bool identify_name(const char* name, bool follow_link, file_identity& identity) {
    // Backup semantics let a directory be opened too; no access is needed to identify.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = open_handle(name, 0, OPEN_EXISTING, flags);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool identified = identify_handle(handle, identity);
    CloseHandle(handle);
    return identified;
}

bool truncate_stream(std::FILE* stream) {
    HANDLE handle = handle_of(stream);
    LARGE_INTEGER start{};
    return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

// Windows files have no Unix mode and no owner the tool could compare, and Windows enforces no
// read-only directory: the opens themselves tell what is allowed.
bool change_mode(std::FILE*, unsigned) {
    return true;
}

unsigned creation_mask() {
    return 0;
}

std::uint64_t running_user() {
    return 0;
}

bool running_as_superuser() {
    return false;
}

directory_facts look_at_directory_of(const char*) {
    return directory_facts{};
}

// Holes are not looked for here: every byte is read and written.
file_extent extent_at(std::FILE*) {
    return file_extent{};
}

bool move_to(std::FILE* stream, std::int64_t at) {
    return _fseeki64(stream, at, SEEK_SET) == 0;
}

bool leave_hole(std::FILE*, std::int64_t, bool& lost, std::int64_t&) {
    lost = false;
    return false;
}

bool end_at(std::FILE*, std::int64_t) {
    return false;
}

bool flush_to_device(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    HANDLE handle = handle_of(stream);
    // A pipe or a console has no device to be flushed to.
    return GetFileType(handle) != FILE_TYPE_DISK || FlushFileBuffers(handle) != 0;
}

// NTFS keeps its names in a journal of its own; a directory is not flushed by a program.
bool flush_directory_of(const char*) {
    return true;
}

bool remove_file(const char* name) {
    std::wstring path;
    return system_name(name, path) && DeleteFileW(path.c_str()) != 0;
}

bool name_is_free(const char* name) {
    std::wstring path;
    if (!system_name(name, path)) return true;
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_FILENAME_EXCED_RANGE;
}

bool name_can_exist(const char* name) {
    std::wstring path;
    return system_name(name, path);
}

bool same_name(std::string_view a, std::string_view b) {
    if (a == b) return true;
    std::wstring wide_a = wide(a);
    std::wstring wide_b = wide(b);
    return CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

bool is_terminal(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

bool is_system_help_switch(const char* argument) {
    // A file name cannot hold a '?'.
    return std::strcmp(argument, "/?") == 0;
}

void write_text(std::FILE* stream, const char* text, std::size_t size) {
    // Never allocated, as print_text's own room: a UTF-8 byte is at most one UTF-16 unit.
    static wchar_t line[TEXT_LIMIT + 2];
    HANDLE handle = handle_of(stream);
    DWORD mode = 0;
    std::size_t start = 0;
    if (size <= TEXT_LIMIT && GetConsoleMode(handle, &mode)) {
        // Bytes the stream may still hold go first.
        std::fflush(stream);
        // Line by line, each ended with CR LF as a text stream would: after a failure, the lines
        // not yet written go to the stream, whose error indicator then tells.
        while (start < size) {
            const void* newline = std::memchr(text + start, '\n', size - start);
            std::size_t end =
                newline == nullptr
                    ? size
                    : static_cast<std::size_t>(static_cast<const char*>(newline) - text);
            int units = end == start ? 0
                                     : MultiByteToWideChar(CP_UTF8, 0, text + start,
                                                           static_cast<int>(end - start), line,
                                                           static_cast<int>(TEXT_LIMIT));
            if (end > start && units <= 0) break;
            std::size_t length = static_cast<std::size_t>(units);
            if (end < size) {
                line[length++] = L'\r';
                line[length++] = L'\n';
            }
            DWORD written = 0;
            if (length > 0 &&
                (!WriteConsoleW(handle, line, static_cast<DWORD>(length), &written, nullptr) ||
                 written != length)) {
                break;
            }
            start = end + 1;
        }
    }
    if (start < size) std::fwrite(text + start, 1, size - start, stream);
}

void drop_standard_output() {
    _close(_fileno(stdout));
}

int streams_available(int count) {
    // As many as a run holds at once, and a stream to spare.
    std::FILE* held[8];
    int opened = 0;
    for (; opened < count && opened < 8; ++opened) {
        int fd = _dup(0);
        held[opened] = fd < 0 ? nullptr : _fdopen(fd, "rb");
        if (held[opened] == nullptr) {
            if (fd >= 0) _close(fd);
            break;
        }
    }
    for (int i = 0; i < opened; ++i)
        std::fclose(held[i]);
    return opened;
}
