// The tool's operating-system services on Windows.
//
// Paths and the environment go through the ANSI functions (CreateFileA,
// GetEnvironmentVariableA, LoadLibraryA), as in the module: a path the tool
// is given names the file the module would open. Descriptors are the C
// runtime's, in binary mode, so the tool moves the same bytes as on Linux.
#include "tools/system/system.h"

#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool::sys {

namespace {

// The errno value nearest to a Windows error.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
    }
}

// Sets errno from the thread's last Windows error.
void set_errno_from_last_error() { errno = errno_of(::GetLastError()); }

std::string utf8_of_ansi(const std::string& text);

// The system's text for a Windows error, without its closing full stop and
// line end, and with its number: "Access denied (Windows error 5)".
std::string system_message(DWORD error) {
    char* text = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    if (text != nullptr) ::LocalFree(text);
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    if (s.empty()) s = "error";
    return utf8_of_ansi(s) + " (Windows error " + std::to_string(error) + ")";
}

// Text in the ANSI code page (paths, the system's messages) in UTF-8, the
// encoding of all the tool's output.
std::string utf8_of_ansi(const std::string& text) {
    if (text.empty()) return text;
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return text;
    const int wide =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide <= 0) return text;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &w[0], wide);
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return text;
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

// Whether the command line or ZERNDATUM holds characters that the ANSI code
// page cannot hold: the tool, like the module, sees them as '?'.
bool lost_in_ansi() {
    const auto lost = [](const wchar_t* w) {
        if (w == nullptr || *w == L'\0') return false;
        BOOL used_default = FALSE;
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, -1, nullptr, 0, nullptr,
                              &used_default);
        return used_default != FALSE;
    };
    if (lost(::GetCommandLineW())) return true;
    wchar_t value[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"ZERNDATUM", value, 32768);
    return n > 0 && n < 32768 && lost(value);
}

// The system's text, and for a name that cannot be a path what can be in one.
std::string explained(DWORD error) {
    if (error != ERROR_INVALID_NAME) return system_message(error);
    if (lost_in_ansi())
        return system_message(error) +
               "; the path holds characters that this system's ANSI code "
               "page (" +
               std::to_string(::GetACP()) +
               ") cannot hold, which reach the tool and the module as '?': they open files "
               "through the ANSI functions, so the path must be written in that code page "
               "(rename the file or directory, or use its short 8.3 name)";
    return system_message(error) +
           "; a path holds none of the characters < > \" | ? * and no colon but the one after "
           "a drive letter";
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// A handle closed when the owner goes.
class owned_handle {
  public:
    explicit owned_handle(HANDLE h) : h_(h) {}
    owned_handle(const owned_handle&) = delete;
    owned_handle& operator=(const owned_handle&) = delete;
    ~owned_handle() {
        if (*this) ::CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

  private:
    HANDLE h_;
};

// A search of FindFirstFileA, closed when the owner goes.
class find_handle {
  public:
    find_handle(const std::string& pattern, WIN32_FIND_DATAA& data)
        : h_(::FindFirstFileA(pattern.c_str(), &data)) {}
    find_handle(const find_handle&) = delete;
    find_handle& operator=(const find_handle&) = delete;
    ~find_handle() {
        if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
    }
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// The console's output code page before the tool set UTF-8, restored at
// exit; 0 when the tool changed nothing.
UINT console_code_page = 0;

void restore_console_code_page() {
    if (console_code_page != 0) ::SetConsoleOutputCP(console_code_page);
}

}  // namespace

file_status status_of(const std::string& path) {
    file_status s;
    // No access asked, so no program's sharing mode keeps the look out;
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory open.
    const owned_handle h(
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) {
        const DWORD error = ::GetLastError();
        s.kind = errno_of(error) == ENOENT ? file_kind::missing : file_kind::unknown;
        s.reason = explained(error);
        return s;
    }
    switch (::GetFileType(h.get())) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(h.get(), &info)) {
            s.kind = file_kind::unknown;
            s.reason = system_message(::GetLastError());
        } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            s.kind = file_kind::directory;
        } else {
            s.kind = file_kind::regular;
            s.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
        }
        break;
    }
    case FILE_TYPE_CHAR: s.kind = file_kind::char_device; break;
    case FILE_TYPE_PIPE: s.kind = file_kind::fifo; break;
    default: s.kind = file_kind::other; break;
    }
    return s;
}

const char* kind_phrase(file_kind kind) {
    switch (kind) {
    case file_kind::regular: return "a regular file";
    case file_kind::directory: return "a directory";
    case file_kind::fifo: return "a pipe";
    case file_kind::char_device: return "a device (such as NUL, CON or a COM port)";
    case file_kind::block_device: return "a block device";
    case file_kind::socket: return "a socket";
    case file_kind::missing:
    case file_kind::unknown:
    case file_kind::other: break;
    }
    return "a file of another kind";
}

std::string open_refusal(int32_t open_error) {
    if (open_error == 0) return "";
    if (open_error == PLATFORM_NOT_A_DISK_FILE)
        return "it is no file on a disk, and the module reads only those";
    const auto error = static_cast<DWORD>(open_error);
    if (error != ERROR_SHARING_VIOLATION) return explained(error);
    // The module asks for read access, sharing reading and writing but not
    // deleting.
    return explained(error) +
           "; the module opens the grid sharing it for reading and writing, so a program "
           "that holds the file open without letting others read it (an editor, a download "
           "still writing it) keeps the module out until it closes the file";
}

std::string path_remark(const std::string& dir) {
    // A value in quotes is no path at all (check says so).
    if (dir.find('"') != std::string::npos) return "";
    if (dir.empty())
        return ", which is at the root of the current drive (the drive of the host's current "
               "directory)";
    std::string remark;
    if (is_drive(dir) && dir.size() == 2) {
        remark = ", at the root of drive " + dir + ", not in that drive's current directory";
    } else if (is_drive(dir) && !is_separator(dir[2])) {
        remark = ", relative to the current directory of drive " + dir.substr(0, 2) +
                 " (a backslash after the colon starts from the drive's root)";
    } else if (is_separator(dir[0]) && !(dir.size() >= 2 && is_separator(dir[1]))) {
        remark = ", on the drive of the host's current directory";
    }
    if (dir.back() == '\\')
        remark +=
            ", where Windows reads the value's trailing backslash and the \"/\" after it as "
            "one separator";
    else if (dir.back() == '/')
        remark += ", where Windows reads the two slashes as one";
    return remark;
}

std::string error_text(int error) { return std::strerror(error); }

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    const std::string pattern =
        dir + (dir.empty() || is_separator(dir.back()) || dir.back() == ':' ? "" : "\\") + "*";
    WIN32_FIND_DATAA data;
    const find_handle find(pattern, data);
    if (find.get() == INVALID_HANDLE_VALUE) return names;
    do {
        if (std::strcmp(data.cFileName, ".") != 0 && std::strcmp(data.cFileName, "..") != 0)
            names.emplace_back(data.cFileName);
    } while (::FindNextFileA(find.get(), &data));
    return names;
}

bool make_directories(const std::string& path) {
    // Past a drive ("C:\") or a share ("\\server\share\"), which cannot be made.
    size_t start = 1;
    if (is_drive(path)) {
        start = 3;
    } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        size_t seps = 0;
        for (start = 2; start < path.size() && seps < 2; ++start)
            if (is_separator(path[start])) ++seps;
    }
    for (size_t i = start; i <= path.size(); ++i) {
        if (i < path.size() && !is_separator(path[i])) continue;
        if (is_separator(path[i - 1])) continue;
        if (!::CreateDirectoryA(path.substr(0, i).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            set_errno_from_last_error();
            return false;
        }
    }
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_errno_from_last_error();
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string make_temp_directory(const std::string& prefix) {
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);  // ends in a backslash
    if (n == 0 || n > MAX_PATH) {
        set_errno_from_last_error();
        return "";
    }
    // A name from the process id and a counter, tried until one is free.
    const DWORD pid = ::GetCurrentProcessId();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::string dir = std::string(base, n) + prefix + std::to_string(pid) + "-" +
                                std::to_string(::GetTickCount() + attempt);
        if (::CreateDirectoryA(dir.c_str(), nullptr)) return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    set_errno_from_last_error();
    return "";
}

std::string real_path(const std::string& path) {
    char buf[MAX_PATH + 1];
    const DWORD n = ::GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    return n == 0 || n > MAX_PATH ? path : std::string(buf, n);
}

bool is_absolute_path(const std::string& path) {
    return (is_drive(path) && path.size() > 2 && is_separator(path[2])) ||
           (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]));
}

std::string current_directory() {
    char buf[MAX_PATH + 1];
    const DWORD n = ::GetCurrentDirectoryA(sizeof buf, buf);
    return n == 0 || n > MAX_PATH ? std::string() : std::string(buf, n);
}

std::string absolute_path(const std::string& path) {
    char buf[MAX_PATH + 1];
    const DWORD n = ::GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    return n == 0 || n > MAX_PATH ? std::string() : std::string(buf, n);
}

std::string file_name_of(const std::string& path) {
    const size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos) return path.substr(sep + 1);
    return is_drive(path) ? path.substr(2) : path;  // "C:name"
}

std::string directory_of(const std::string& path) {
    const size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos) return is_drive(path) ? path.substr(0, 2) : ".";
    size_t end = sep;
    while (end > 0 && is_separator(path[end - 1])) --end;
    if (end == 0) return path.substr(0, 1);                    // "\name": the drive's root
    if (is_drive(path) && end == 2) return path.substr(0, 3);  // "C:\name"
    return path.substr(0, end);
}

std::string join_path(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

std::string executable_path() {
    std::string buf(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) return "";
        if (n < buf.size()) return buf.substr(0, n);
        buf.resize(buf.size() * 2);  // cut short: a longer path
    }
}

std::string executable_dir() {
    const std::string p = executable_path();
    const size_t sep = p.find_last_of("\\/");
    return sep == std::string::npos ? "" : p.substr(0, sep);
}

std::string as_file_path(const std::string& path) {
    // LoadLibraryA searches for a name without a separator; the loader's own
    // separator is the backslash.
    std::string p = path;
    for (char& c : p)
        if (c == '/') c = '\\';
    if (p.find('\\') == std::string::npos && !is_drive(p)) p = ".\\" + p;
    return p;
}

std::string display_path(const std::string& path) { return utf8_of_ansi(path); }

std::string shell_word(const std::string& word) {
    // cmd.exe splits at blanks and acts on & | < > ^ ( ) outside quotes; a
    // quote inside cannot be escaped, and no path holds one. It expands
    // %NAME% even inside quotes: each % stands outside them, as ^%, which
    // the command line reads as a plain %.
    if (word.find('%') != std::string::npos) {
        std::string out;
        size_t from = 0;
        for (size_t at; (at = word.find('%', from)) != std::string::npos; from = at + 1)
            out += (at > from ? "\"" + word.substr(from, at - from) + "\"" : "") + "^%";
        return out + (from < word.size() ? "\"" + word.substr(from) + "\"" : "");
    }
    return !word.empty() && word.find_first_of(" \t&|<>^(),;=") == std::string::npos
               ? word
               : "\"" + word + "\"";
}

std::string rename_command(const std::string& from, const std::string& to) {
    // ren takes the new name alone.
    return "ren " + shell_word(from) + " " + shell_word(file_name_of(to));
}

std::string link_command(const std::string&, const std::string& name_path,
                         const std::string& link) {
    return "mklink /H " + link + " " + name_path;
}

std::string write_text_command(const std::string&, long long, const std::string&) { return ""; }

void set_environment(const char* name, const std::string& value) {
    // The process's own environment block, which the module reads with
    // GetEnvironmentVariableA; the C runtime's copy stays as it is.
    ::SetEnvironmentVariableA(name, value.c_str());
}

int standard_output_error() { return 0; }

bool close_standard_output() {
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (!flushed) errno = error != 0 ? error : EIO;
    return flushed && closed;
}

bool prepare_standard_streams() {
    for (int fd : {STDIN, STDOUT, STDERR}) {
        if (::_get_osfhandle(fd) == -1) {
            const int got = ::_open("NUL", fd == STDIN ? _O_WRONLY : _O_RDONLY);
            if (got < 0) return false;
            if (got != fd) {
                ::_dup2(got, fd);
                ::_close(got);
            }
        }
        _setmode(fd, _O_BINARY);
    }
    // UTF-8 text (the degree sign) shown as such on a console.
    if (::GetConsoleOutputCP() != CP_UTF8 && ::GetConsoleWindow() != nullptr) {
        const UINT before = ::GetConsoleOutputCP();
        if (before != 0 && ::SetConsoleOutputCP(CP_UTF8)) {
            console_code_page = before;
            std::atexit(restore_console_code_page);
        }
    }
    return true;
}

void unique_fd::reset(int fd) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = fd;
}

unique_fd open_for_reading(const std::string& path) {
    // Other programs may go on reading, writing and deleting the file.
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return unique_fd();
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return unique_fd(fd);
}

std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
    const unsigned int want = size > 0x40000000 ? 0x40000000u : static_cast<unsigned int>(size);
    const int got = ::_read(fd, buffer, want);
    // The end of a pipe whose writer has gone is the end of the input.
    if (got < 0 && errno == EPIPE) return 0;
    return got;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const unsigned int chunk =
            size > 0x40000000 ? 0x40000000u : static_cast<unsigned int>(size);
        const int w = ::_write(fd, data, chunk);
        if (w <= 0) return false;
        data += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

namespace {

// The temporary file of the replacement under way, removed by the handler
// of Ctrl+C, Ctrl+Break and the console's closing. The file is open with
// delete sharing, so the removal takes effect when the process ends.
char pending_temp[MAX_PATH + 64];
volatile LONG pending_temp_set = 0;

BOOL WINAPI remove_pending_temp(DWORD) {
    if (pending_temp_set) ::DeleteFileA(pending_temp);
    return FALSE;  // then the default handling: the process ends
}

void watch_temp(const std::string& path) {
    if (path.size() >= sizeof pending_temp) return;
    std::memcpy(pending_temp, path.c_str(), path.size() + 1);
    static bool handler_set = false;
    if (!handler_set) handler_set = ::SetConsoleCtrlHandler(remove_pending_temp, TRUE) != 0;
    pending_temp_set = 1;
}

void unwatch_temp() { pending_temp_set = 0; }

// A C runtime descriptor for writing, taking over the handle; -1 with errno
// set (the handle then closed).
int write_descriptor(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace

bool replacement_file::open(const std::string& path, bool force) {
    discard();
    problem_.clear();
    refused_protected_ = false;
    const file_status st = status_of(path);
    if (st.kind == file_kind::regular && !force) {
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            refused_protected_ = true;
            problem_ = "the file is write-protected (read-only)";
            errno = EACCES;
            return false;
        }
    }
    if (st.kind != file_kind::regular && st.kind != file_kind::missing) {
        // A device (NUL, CON) or a pipe: written directly.
        const int fd = write_descriptor(
            ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        fd_.reset(fd);
        if (fd < 0) problem_ = error_text(errno);
        return fd >= 0;
    }
    // The new file takes the directory's inherited permissions, also when it
    // replaces one.
    target_ = path;
    const size_t sep = target_.find_last_of("\\/");
    const std::string dir = sep == std::string::npos ? "" : target_.substr(0, sep + 1);
    const std::string base = sep == std::string::npos ? target_ : target_.substr(sep + 1);
    const std::string stem =
        dir + "." + base + ".quelmarn-" + std::to_string(::GetCurrentProcessId());
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::string temp = stem + "-" + std::to_string(attempt);
        const HANDLE h =
            ::CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) continue;
        const int fd = write_descriptor(h);
        if (fd < 0) {
            problem_ = errno == EACCES ? "the directory does not let a new file be made in it (the "
                                         "temporary file that replaces the file at the end): " +
                                             error_text(errno)
                                       : error_text(errno);
            return false;
        }
        fd_.reset(fd);
        temp_ = temp;
        watch_temp(temp_);
        return true;
    }
    errno = EEXIST;
    problem_ = error_text(errno);
    return false;
}

bool replacement_file::close_file(bool sync) {
    // Only the temporary file is flushed: FlushFileBuffers on a pipe waits
    // for its reader.
    const bool flushed =
        !sync || ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_.get()))) != 0;
    if (!flushed) set_errno_from_last_error();
    const int error = errno;
    const bool closed = ::_close(fd_.release()) == 0;
    if (!flushed) errno = error;
    return flushed && closed;
}

bool replacement_file::rename_over() {
    if (::MoveFileExA(temp_.c_str(), target_.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    set_errno_from_last_error();
    return false;
}

void replacement_file::end_temp(bool remove) {
    if (remove) ::DeleteFileA(temp_.c_str());
    unwatch_temp();
    temp_.clear();
}

bool is_terminal(int fd) {
    // _isatty holds for every character device, NUL included: only a
    // console counts.
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(h, &mode);
}

int64_t regular_file_size(int fd) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
}

double monotonic_seconds() {
    LARGE_INTEGER frequency, now;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

loaded_library& loaded_library::operator=(loaded_library&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

loaded_library::~loaded_library() {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

bool loaded_library::open(const std::string& path, std::string& error) {
    *this = loaded_library();
    // No message box when the DLL or one it needs is missing: the error
    // comes back to the caller.
    const UINT mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = ::LoadLibraryA(path.c_str());
    const DWORD why = ::GetLastError();
    ::SetErrorMode(mode);
    if (handle_ == nullptr) {
        error = system_message(why);
        return false;
    }
    return true;
}

const char* loaded_library::loader_name() { return "LoadLibraryA"; }

void (*loaded_library::address_of(const char* name) const)() {
    if (handle_ == nullptr) return nullptr;
    const FARPROC p = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
    void (*f)() = nullptr;
    static_assert(sizeof f == sizeof p, "function pointers of one size");
    std::memcpy(&f, &p, sizeof f);
    return f;
}

}  // namespace tool::sys
