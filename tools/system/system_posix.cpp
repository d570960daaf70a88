// The tool's operating-system services on POSIX systems.
#include "tools/system/system.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tool::sys {

namespace {

struct dir_closer {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

file_kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return file_kind::regular;
    if (S_ISDIR(mode)) return file_kind::directory;
    if (S_ISFIFO(mode)) return file_kind::fifo;
    if (S_ISCHR(mode)) return file_kind::char_device;
    if (S_ISBLK(mode)) return file_kind::block_device;
    if (S_ISSOCK(mode)) return file_kind::socket;
    return file_kind::other;
}

}  // namespace

file_status status_of(const std::string& path) {
    file_status s;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        s.kind = error == ENOENT || error == ENOTDIR ? file_kind::missing : file_kind::unknown;
        s.reason = std::strerror(error);
        return s;
    }
    s.kind = kind_of_mode(st.st_mode);
    if (s.kind == file_kind::regular) s.size = static_cast<int64_t>(st.st_size);
    return s;
}

const char* kind_phrase(file_kind kind) {
    switch (kind) {
    case file_kind::regular: return "a regular file";
    case file_kind::directory: return "a directory";
    case file_kind::fifo: return "a FIFO (named pipe)";
    case file_kind::char_device: return "a character device";
    case file_kind::block_device: return "a block device";
    case file_kind::socket: return "a socket";
    case file_kind::missing:
    case file_kind::unknown:
    case file_kind::other: break;
    }
    return "a file of another kind";
}

std::string open_refusal(int32_t open_error) {
    // The platform layer refuses what is no regular file with EISDIR or
    // EINVAL, and passes on the system's errno for anything else.
    return open_error == 0 ? std::string() : std::strerror(open_error);
}

std::string path_remark(const std::string& dir) {
    if (dir.empty()) return ", which is at the root of the file system";
    if (dir.back() == '/') return ", with the value's own trailing separator doubled";
    return "";
}

std::string error_text(int error) { return std::strerror(error); }

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    const dir_ptr d(::opendir(dir.c_str()));
    if (!d) return names;
    while (const dirent* e = ::readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    return names;
}

bool make_directories(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        if (::mkdir(path.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string make_temp_directory(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return "";
    return buf.data();
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string current_directory() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string absolute_path(const std::string& path) {
    if (is_absolute_path(path)) return path;
    const std::string here = current_directory();
    return here.empty() ? "" : here + "/" + path;
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string join_path(const std::string& dir, const std::string& name) { return dir + "/" + name; }

std::string executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n <= 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

std::string executable_dir() {
    const std::string p = executable_path();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

std::string as_file_path(const std::string& path) {
    // dlopen searches the library path for a name without a slash.
    return path.find('/') == std::string::npos ? "./" + path : path;
}

std::string display_path(const std::string& path) { return path; }

std::string shell_word(const std::string& word) {
    // Single quotes keep every byte; a quote itself closes, escapes, reopens.
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string rename_command(const std::string& from, const std::string& to) {
    return "mv -- " + shell_word(from) + " " + shell_word(to);
}

std::string link_command(const std::string& name, const std::string&, const std::string& link) {
    return "ln -s -- " + name + " " + link;
}

std::string write_text_command(const std::string& file, long long offset, const std::string& text) {
    return "printf '%-8s' " + text + " | dd of=" + file + " bs=1 seek=" + std::to_string(offset) +
           " conv=notrunc";
}

void set_environment(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

namespace {

// stdout's writes, through a stream that keeps the reason of the first one
// that fails (glibc lets stdout be replaced).
int output_error = 0;

extern "C" ssize_t write_standard_output(void*, const char* data, size_t size) {
    if (write_all(STDOUT, data, size)) return static_cast<ssize_t>(size);
    if (output_error == 0) output_error = errno;
    return -1;
}

}  // namespace

int standard_output_error() { return output_error; }

bool close_standard_output() {
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int error = output_error != 0 ? output_error : errno;
    const bool closed_stream = std::fclose(stdout) == 0;
    if (flushed && !closed_stream) error = output_error != 0 ? output_error : errno;
    // The descriptor last: a file system may report a lost write at close.
    const bool closed = ::close(STDOUT) == 0 || errno == EINTR;
    if (flushed && closed_stream && !closed) error = errno;
    errno = error != 0 ? error : EIO;
    return flushed && closed_stream && closed;
}

bool prepare_standard_streams() {
    for (int fd : {STDIN, STDOUT, STDERR}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below it are open.
        const int got = ::open("/dev/null", (fd == STDIN ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (got != fd) return false;
    }
#ifdef __GLIBC__
    cookie_io_functions_t io{};
    io.write = write_standard_output;
    if (std::FILE* out = ::fopencookie(nullptr, "w", io)) {
        std::fflush(stdout);
        // Line by line to a terminal, as stdout would be.
        std::setvbuf(out, nullptr, ::isatty(STDOUT) ? _IOLBF : _IOFBF, BUFSIZ);
        stdout = out;
    }
#endif
    return true;
}

void unique_fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

unique_fd open_for_reading(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return unique_fd(fd);
}

std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

namespace {

// The temporary file of the replacement under way, removed by the handler of
// the signals that end the process. The handler only reads it.
char pending_temp[PATH_MAX + 64];
volatile std::sig_atomic_t pending_temp_set = 0;

extern "C" void remove_pending_temp(int sig) {
    if (pending_temp_set) ::unlink(pending_temp);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Every signal whose default action ends the process and that a handler can
// catch (SIGKILL and SIGSTOP cannot be).
std::vector<int> ending_signals() {
    std::vector<int> v = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                          SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                          SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
    v.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
    v.push_back(SIGIO);
#endif
#ifdef SIGPWR
    v.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) v.push_back(sig);
#endif
    return v;
}

void watch_temp(const std::string& path) {
    if (path.size() >= sizeof pending_temp) return;
    std::memcpy(pending_temp, path.c_str(), path.size() + 1);
    pending_temp_set = 1;
    for (int sig : ending_signals()) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = remove_pending_temp;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

void unwatch_temp() { pending_temp_set = 0; }

// The start of the name of this tool's temporary files for `base`; the
// writer's process id, a '-' and six random characters follow.
std::string temp_prefix(const std::string& base) { return "." + base + ".quelmarn-"; }

// Removes the temporary files for `base` in `dir` (ending in '/') that a run
// of this tool left when it was killed: its own user's regular files whose
// writer's process no longer exists.
void remove_stale_temps(const std::string& dir, const std::string& base) {
    const std::string prefix = temp_prefix(base);
    for (const std::string& name : directory_names(dir)) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // "<pid>-XXXXXX"
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6) continue;
        char* end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (end != rest.c_str() + dash || pid <= 0) continue;
        const std::string path = dir + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still there
        ::unlink(path.c_str());
    }
}

// The file that writing `path` writes: symbolic links followed, a dangling
// one to the path it names. False with errno set (ELOOP for a loop).
bool written_file(const std::string& path, std::string& target, struct stat& st, bool& exists) {
    target = path;
    for (int links = 0; links <= 40; ++links) {
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            target = real_path(target);
            return ::stat(target.c_str(), &st) == 0;
        }
        char text[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), text, sizeof text - 1);
        if (n < 0) return false;
        const std::string to(text, static_cast<size_t>(n));
        target = !to.empty() && to[0] == '/' ? to : directory_of(target) + "/" + to;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

bool replacement_file::open(const std::string& path, bool force) {
    discard();
    problem_.clear();
    refused_protected_ = false;
    const auto fail = [this](const std::string& why, int error) {
        problem_ = why;
        errno = error;
        return false;
    };
    struct stat st;
    bool exists = false;
    std::string target;
    if (!written_file(path, target, st, exists)) return fail(std::strerror(errno), errno);
    if (exists && !S_ISREG(st.st_mode)) {
        // Without a reader a FIFO's open would wait for ever: it fails at
        // once without blocking, and blocks again once open.
        int fd;
        do {
            fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            const int e = errno;
            if (e == ENXIO && S_ISFIFO(st.st_mode))
                return fail("it is a FIFO (named pipe) that no process reads", e);
            return fail(std::strerror(e), e);
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        fd_.reset(fd);
        return true;
    }
    mode_t mode;
    if (exists) {
        if (!force && ::access(target.c_str(), W_OK) != 0 && errno == EACCES) {
            refused_protected_ = true;
            return fail("the file is write-protected", EACCES);
        }
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    target_ = target;
    const size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "./" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    remove_stale_temps(dir, base);
    const std::string templ =
        dir + temp_prefix(base) + std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // Signals wait while the file is made and its handlers set, so that
    // none ends the process with the file made and not yet watched.
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    const int made_error = errno;
    if (fd >= 0) watch_temp(buf.data());
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        const int e = made_error;
        if (e == EACCES || e == EPERM || e == EROFS)
            return fail("the directory " + directory_of(target_) +
                            " does not let a new file be made in it (the temporary file that "
                            "replaces the file at the end): " +
                            std::strerror(e),
                        e);
        return fail(std::strerror(e), e);
    }
    fd_.reset(fd);
    temp_ = buf.data();
    if (::fchmod(fd, mode) != 0) {
        const int e = errno;
        discard();
        return fail(std::strerror(e), e);
    }
    return true;
}

bool replacement_file::close_file(bool sync) {
    // EINVAL: a file that cannot be synced (a pipe, a terminal).
    const bool synced = !sync || ::fsync(fd_.get()) == 0 || errno == EINVAL;
    const int error = errno;
    // After EINTR the descriptor is closed all the same, and a synced file's
    // data is on the disk.
    const bool closed = ::close(fd_.release()) == 0 || errno == EINTR;
    if (!synced) errno = error;
    return synced && closed;
}

bool replacement_file::rename_over() { return ::rename(temp_.c_str(), target_.c_str()) == 0; }

void replacement_file::end_temp(bool remove) {
    if (remove) ::unlink(temp_.c_str());
    unwatch_temp();
    temp_.clear();
}

bool is_terminal(int fd) { return ::isatty(fd) != 0; }

int64_t regular_file_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

loaded_library& loaded_library::operator=(loaded_library&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

loaded_library::~loaded_library() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

bool loaded_library::open(const std::string& path, std::string& error) {
    *this = loaded_library();
    // RTLD_LOCAL: the module's names stay its own, as in a host.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        error = why ? why : "unknown reason";
        return false;
    }
    return true;
}

const char* loaded_library::loader_name() { return "dlopen"; }

void (*loaded_library::address_of(const char* name) const)() {
    if (handle_ == nullptr) return nullptr;
    void* p = ::dlsym(handle_, name);
    void (*f)() = nullptr;
    static_assert(sizeof f == sizeof p, "function and data pointers differ in size");
    std::memcpy(&f, &p, sizeof f);
    return f;
}

}  // namespace tool::sys
