// What the tool asks of the operating system, behind small functions: file
// kinds, directories, descriptors, the loading of a module and the tool's own
// place. tools/system/system_posix.cpp and tools/system/system_win32.cpp implement them (the
// build takes one); nothing else in tools/ includes a system header.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tool::sys {

// ---- Files and directories --------------------------------------------------

enum class file_kind {
    missing,  // the path, or a directory on it, does not exist
    unknown,  // the path cannot be examined (error says why)
    regular,
    directory,
    fifo,
    char_device,
    block_device,
    socket,
    other,
};

struct file_status {
    file_kind kind = file_kind::unknown;
    int64_t size = -1;   // bytes, for a regular file
    std::string reason;  // why the look failed, in the system's words (unknown)
};

// What `path` names, following symbolic links. Looking opens nothing for
// reading, so a file that another program keeps to itself still shows.
file_status status_of(const std::string& path);

// A kind in words for a sentence: "a directory", "a FIFO (named pipe)".
const char* kind_phrase(file_kind kind);

// Why the module's open of a grid file failed, from the platform layer's
// code for it (the walk report's open_error): the system's words and what
// the module's way of opening (read-only, shared for reading and writing,
// regular or disk files only) implies. "" for 0.
std::string open_refusal(int32_t open_error);

// How the system reads the grid file's path composed from the directory value
// `dir` (the value exactly as set, then the module's suffix): a clause for
// the sentence that names the path (", which is at the root of the file
// system"), or "" when there is nothing to remark.
std::string path_remark(const std::string& dir);

// The system's text for an errno value. On Windows too the functions here
// that say "errno set" set it, from the system's own error where one lies
// behind (ERROR_FILE_NOT_FOUND: ENOENT).
std::string error_text(int error);

// The names in directory `dir` ("." and ".." left out); empty when it cannot
// be read.
std::vector<std::string> directory_names(const std::string& dir);

// Makes `path` and any missing parents (on Windows either slash separates).
// False, with errno set, when a part cannot be made or the path is then no
// directory.
bool make_directories(const std::string& path);

// A new, empty directory in the system's place for temporary files ($TMPDIR,
// else /tmp; on Windows GetTempPath's) whose name begins with `prefix`; ""
// with errno set when it cannot be made.
std::string make_temp_directory(const std::string& prefix);

// The canonical form of `path`, or `path` itself when it cannot be resolved.
std::string real_path(const std::string& path);

// Whether `path` is absolute, naming the same file from any working
// directory ("" is not: the module makes "/NTV2_0.GSB" of it, but the
// caller tells that case itself). On Windows a drive with a separator or a
// share: "C:grids" and "\\grids" depend on the current drive and directory.
bool is_absolute_path(const std::string& path);

// The working directory of this process; "" when it cannot be learnt.
std::string current_directory();

// `path` made absolute against the working directory by its text alone,
// nothing resolved (on Windows as the system completes it, drive-relative
// paths too); "" when the working directory cannot be learnt.
std::string absolute_path(const std::string& path);

// The last part of `path` (after its last separator), and all before it
// without trailing separators ("." for a bare name, "/" at the root).
std::string file_name_of(const std::string& path);
std::string directory_of(const std::string& path);

// `name` in directory `dir`, joined with the system's separator.
std::string join_path(const std::string& dir, const std::string& name);

// The running program's file, and its directory; "" when they cannot be
// learnt.
std::string executable_path();
std::string executable_dir();

// `path` in a form the loader takes as a file, not as a name to look up on
// its search path ("quelmarn.so" becomes "./quelmarn.so").
std::string as_file_path(const std::string& path);

// ---- Commands for the user's shell ---------------------------------------
// For advice that names a command: the POSIX shell's, or cmd.exe's.

// `word` quoted so that the shell reads it back as it is.
std::string shell_word(const std::string& word);

// Renames the file `from` to `to` in the same directory (both given as
// paths, quoted here with shell_word).
std::string rename_command(const std::string& from, const std::string& to);

// Makes `link` a second name of the file `name` in the same directory, whose
// path is `name_path` (all three words as the caller quoted them, with
// shell_word, or a placeholder such as NAME): a symbolic link on POSIX, whose
// text is read from its own directory; a hard link on Windows, which needs no
// privilege there and whose target is read from the working directory.
std::string link_command(const std::string& name, const std::string& name_path,
                         const std::string& link);

// Overwrites bytes `offset` on of `file` with `text`, blank-padded to 8
// characters; "" where the system's shell has no such command (Windows).
std::string write_text_command(const std::string& file, long long offset, const std::string& text);

// Sets an environment variable of this process.
void set_environment(const char* name, const std::string& value);

// ---- Descriptors ------------------------------------------------------------

// An open file descriptor, closed when the owner goes; -1 when empty.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Gives up ownership without closing; returns the descriptor.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

// Standard input, output and error; not owned.
constexpr int STDIN = 0;
constexpr int STDOUT = 1;
constexpr int STDERR = 2;

// Readies the standard streams before anything is opened, read or written.
// A closed one (a parent's `<&-`) is given the null device, opened so that it
// cannot be used: for reading on 1 and 2, for writing on 0. No file the tool
// opens then becomes its standard input or output, a read of a closed stdin
// fails ("cannot read <stdin>") and a write to a closed stdout too. On
// Windows the streams move bytes unchanged (no CR added to a line end or
// taken from one, no Ctrl-Z as the end of input), so the tool writes what it
// writes on Linux, and a console shows UTF-8 while the tool runs. False when
// a closed stream cannot be filled.
bool prepare_standard_streams();

// The errno value of the first write to stdout (the C stream) that failed
// since prepare_standard_streams, or 0: the reason a lost output is told
// with (0 where the system cannot tell, Windows).
int standard_output_error();

// Flushes stdout and closes it and descriptor 1, the last of the output:
// false, with errno set, when some of it did not reach its place.
bool close_standard_output();

// Opens `path` for reading; an empty owner, with errno set, on failure.
unique_fd open_for_reading(const std::string& path);

// Reads up to `size` bytes; the count, 0 at the end, -1 with errno set on an
// error (an interrupted read is retried).
std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size);

// Writes all `size` bytes; false with errno set when that fails.
bool write_all(int fd, const char* data, std::size_t size);

// Output that replaces the file at `path` whole, or not at all. It is written
// to a new temporary file beside the file (beside the target of a symbolic
// link), which commit() puts in its place with rename; until then, after a
// failure, and when the owner goes without a commit, the file is as it was
// (absent or unchanged) and the temporary file is removed, also when the
// process is ended by a signal it can catch whose default ends it (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ, ...; not those it
// ignores, nor SIGKILL, which no process can catch). A new file gets the usual
// permissions (0666 less the umask), a replaced one keeps its own. A path
// that exists and is no regular file (/dev/null, a FIFO, a terminal) is
// written directly: it cannot be replaced, and has nothing to keep.
// On Windows: renamed with MoveFileEx, removed on Ctrl+C, Ctrl+Break or the
// console's closing, its permissions the directory's; NUL, CON and pipes
// are written directly.
class replacement_file {
  public:
    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    ~replacement_file();

    // Opens the temporary file (or the path itself, as above). False with
    // errno set, and problem() saying why. As the shell's `>` would, a
    // write-protected file is refused unless `force`. A symbolic link is
    // followed, a dangling one to the file it names, which is made; the link
    // stays. A FIFO that no process reads is refused, not waited on.
    // Leftovers of this tool's own runs onto the same file whose process is
    // gone (after a kill -9) are removed first.
    bool open(const std::string& path, bool force = false);

    // Why open() failed, for "cannot write FILE: ...": "the file is
    // write-protected", the directory that allows no new file, or the
    // system's words.
    const std::string& problem() const { return problem_; }
    // Whether open() refused a write-protected file (which `force` replaces).
    bool refused_protected() const { return refused_protected_; }

    // The descriptor to write to; -1 before open.
    int fd() const { return fd_.get(); }

    // Flushes the data to the disk, closes and renames. False with errno
    // set, the file then as it was.
    bool commit();

    // Removes the temporary file and closes; the file is as it was.
    void discard();

  private:
    // Each system's own steps (system_posix.cpp, system_win32.cpp), false
    // with errno set:
    // closes fd_, which is empty afterwards, after flushing the data to the
    // disk when `sync`;
    bool close_file(bool sync);
    // renames temp_ over target_;
    bool rename_over();
    // removes temp_ when `remove`, and forgets it (also for the signal
    // handler that removes it).
    void end_temp(bool remove);

    unique_fd fd_;
    std::string problem_;
    bool refused_protected_ = false;
    std::string temp_;    // "" when writing the path directly
    std::string target_;  // the file replaced
};

inline replacement_file::~replacement_file() { discard(); }

inline bool replacement_file::commit() {
    if (!fd_) {
        errno = EBADF;
        return false;
    }
    if (temp_.empty()) return close_file(false);  // written directly
    const bool done = close_file(true) && rename_over();
    const int error = errno;
    end_temp(!done);
    errno = error;
    return done;
}

inline void replacement_file::discard() {
    fd_.reset();
    if (!temp_.empty()) end_temp(true);
}

// Replaces the file at `path` with `size` bytes from `data` through a
// replacement_file. False with the reason in `problem` (as
// replacement_file::problem, or the system's words), the file then as it was.
inline bool replace_file(const std::string& path, const void* data, std::size_t size,
                         std::string& problem, bool force = false) {
    replacement_file file;
    if (!file.open(path, force)) {
        problem = file.problem();
        return false;
    }
    if (write_all(file.fd(), static_cast<const char*>(data), size) && file.commit()) return true;
    problem = error_text(errno);
    file.discard();
    return false;
}

// Whether `fd` is a terminal.
bool is_terminal(int fd);

// The size in bytes of the regular file open as `fd`; -1 for anything else.
int64_t regular_file_size(int fd);

// Seconds on a clock that only goes forward.
double monotonic_seconds();

// ---- A loaded module --------------------------------------------------------

// A shared library loaded by file name, unloaded when the owner goes.
class loaded_library {
  public:
    loaded_library() = default;
    loaded_library(loaded_library&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    loaded_library& operator=(loaded_library&& other) noexcept;
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;
    ~loaded_library();

    // Loads the library at `path` (a name without a directory is looked up
    // as the system looks up libraries). False, with the system's reason in
    // `error`, when it does not load.
    bool open(const std::string& path, std::string& error);

    // The function `name` of the library as type F, or null.
    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(address_of(name));
    }

    explicit operator bool() const { return handle_ != nullptr; }

    // The system's handle of the loaded library (a dlopen handle, an
    // HMODULE), still owned by this.
    void* native_handle() const { return handle_; }

    // The system call that loads it, for messages: "dlopen", "LoadLibraryA".
    static const char* loader_name();

  private:
    void (*address_of(const char* name) const)();
    void* handle_ = nullptr;
};

}  // namespace tool::sys
