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

HANDLE open_handle(const char* name, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(wide(name).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       flags, nullptr);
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

const char* start_process(int& count, char**& vector) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) >= 0) continue;
        // The opposite of the descriptor's use, so that any use of it fails.
        int null = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (null < 0 || (null != fd && (_dup2(null, fd) != 0 || _close(null) != 0))) {
            return "NUL";
        }
    }

    // The narrow arguments are in the ANSI code page, which cannot hold every name.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    int wide_count = 0;
    wchar_t** wide_vector = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide_vector == nullptr) return nullptr;
    for (int i = 0; i < wide_count; ++i)
        arguments.push_back(utf8(wide_vector[i]));
    LocalFree(wide_vector);
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    count = wide_count;
    vector = pointers.data();
    return nullptr;
}

std::FILE* open_for_reading(const char* name, bool, file_identity& identity) {
    std::FILE* stream = binary_stream(_wopen(wide(name).c_str(), _O_RDONLY), "rb");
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

bool move_back(std::FILE* stream, std::int64_t bytes) {
    return _fseeki64(stream, -bytes, SEEK_CUR) == 0;
}

bool remove_file(const char* name) {
    return DeleteFileW(wide(name).c_str()) != 0;
}

bool name_is_free(const char* name) {
    if (GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_terminal(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

bool is_system_help_switch(const char* argument) {
    // A file name cannot hold a '?'.
    return std::strcmp(argument, "/?") == 0;
}

void write_text(std::FILE* stream, const std::string& text) {
    HANDLE handle = handle_of(stream);
    DWORD mode = 0;
    std::size_t start = 0;
    if (GetConsoleMode(handle, &mode)) {
        // Bytes the stream may still hold go first.
        std::fflush(stream);
        // Line by line, each ended with CR LF as a text stream would: after a failure, the lines
        // not yet written go to the stream, whose error indicator then tells.
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::wstring line = wide(text.substr(start, end - start).c_str());
            if (end < text.size()) line += L"\r\n";
            DWORD written = 0;
            if (!line.empty() &&
                (!WriteConsoleW(handle, line.data(), static_cast<DWORD>(line.size()), &written,
                                nullptr) ||
                 written != line.size())) {
                break;
            }
            start = end + 1;
        }
    }
    if (start < text.size()) std::fwrite(text.data() + start, 1, text.size() - start, stream);
}
