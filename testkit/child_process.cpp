/*
 * Starts child processes under an owner that kills and reaps them, and builds two runners on it:
 * run_in_child for a function and run_program for an executable. Each runner turns its time limit
 * into one deadline on the monotonic clock, shared by reading the child's output and waiting for
 * its end. Output that comes through a pipe or terminal is read before the wait, because a child
 * blocked on a full one would not end. The parent closes its own copies of the writing side first,
 * since the reader sees the end only when the last copy is gone.
 */
#include "testkit/child_process.h"

#include "testkit/temp_dir.h"
#include "tools/system/system.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

namespace fixture {

// ---- A child ------------------------------------------------------------------

std::string child_end::describe() const {
    switch (how) {
    case exited: return "exited with status " + std::to_string(code);
    case signalled:
        return "was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    case timed_out: return "did not end in time and was killed";
    case lost: break;
    }
    return "was not waited for (no such child)";
}

// The child held so far is killed and reaped before the new one is taken, and `other` gives up its
// pid, so two owners never wait for the same process. Without the self-assignment test, the owner
// would kill the child it is meant to keep.
child_process& child_process::operator=(child_process&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

child_process::~child_process() { kill_and_reap(); }

void child_process::kill_and_reap() noexcept {
    // kill takes 0 as the caller's process group and -1 as every process it may signal, so an
    // owner without a child must stop here.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so a blocking wait will do; a signal to the parent
    // merely restarts it.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

double monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

namespace {

// Decodes a waitpid status. One that is neither an exit nor a death by signal keeps the default,
// lost.
child_end end_of(int status) {
    child_end e;
    if (WIFEXITED(status)) {
        e.how = child_end::exited;
        e.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        e.how = child_end::signalled;
        e.signal = WTERMSIG(status);
    }
    return e;
}

// The deadline `seconds` from now; 0, no deadline, for 0.
double deadline_in(unsigned seconds) { return seconds == 0 ? 0.0 : monotonic_seconds() + seconds; }

}  // namespace

child_end child_process::wait(unsigned seconds) { return wait_until(deadline_in(seconds)); }

// Without a deadline waitpid blocks; with one it is polled every 5 ms. The child is asked before
// the clock is read, so a child that has already ended is reported as ended even when the deadline
// has passed, as it may have after the runners' reading.
child_end child_process::wait_until(double deadline) {
    if (pid_ <= 0) return {};
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid_, &status, deadline > 0 ? WNOHANG : 0);
        if (got == pid_) {
            // After the reaping the system may give this number to another process; clearing it
            // keeps the destructor from killing that one.
            pid_ = -1;
            return end_of(status);
        }
        // An error other than an interruption means there is no such child to wait for, so the
        // result is the default, lost.
        if (got < 0 && errno != EINTR) {
            pid_ = -1;
            return {};
        }
        if (deadline > 0 && got == 0) {
            if (monotonic_seconds() >= deadline) {
                kill_and_reap();
                child_end e;
                e.how = child_end::timed_out;
                return e;
            }
            usleep(5000);
        }
    }
}

child_process start_child(const std::function<int()>& body) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid == 0) {
        // The child never returns into its caller's frames: they belong to
        // the parent's run (a test framework would go on with the next test).
        int status = 1;
        // An exception that escapes `body` leaves the status at 1, which is CHILD_FAILED. Its text
        // reaches the parent only if a report pipe is set.
        try {
            status = body();
        } catch (const std::exception& e) {
            report_to_parent(std::string("uncaught exception: ") + e.what());
        } catch (...) {
            report_to_parent("uncaught exception");
        }
        // _exit does not flush stdio, so what `body` printed is flushed here. It also skips the
        // exit handlers and static destructors copied from the parent.
        std::fflush(nullptr);
        _exit(status);
    }
    return child_process(pid < 0 ? -1 : pid);
}

// ---- A function in a child --------------------------------------------------

namespace {

int report_fd = -1;  // in a scenario's child: the write end of its report pipe

using tool::sys::write_all;

std::string text_of(const std::string& path) {
    const std::vector<unsigned char> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Reads `fd` to its end, or to the deadline (0: no deadline); true at the end.
bool read_to_end(int fd, std::string& into, double deadline) {
    char buf[4096];
    for (;;) {
        if (deadline > 0) {
            const double left = deadline - monotonic_seconds();
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            // The added 1 rounds up, so the last fraction of a millisecond does not become a busy
            // loop of zero timeouts: 0.0004 s left waits 1 ms, 2.5 s waits 2501 ms.
            const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) continue;  // the deadline is checked again
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return true;  // the end, or EIO from a terminal whose
                          // other side is closed
        into.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

void report_to_parent(const std::string& line) {
    if (report_fd < 0) return;
    const std::string text = line + "\n";
    write_all(report_fd, text.data(), text.size());
}

child_outcome run_in_child(const std::function<int()>& scenario, unsigned seconds) {
    child_outcome out;
    int p[2];
    if (pipe(p) != 0) {
        out.report = std::string("pipe: ") + std::strerror(errno);
        return out;
    }
    unique_fd read_end(p[0]), write_end(p[1]);
    const double deadline = deadline_in(seconds);
    child_process child = start_child([&] {
        read_end.reset();
        // This runs after the fork, so it changes the child's copy only; in the parent report_fd
        // keeps its value.
        report_fd = write_end.get();
        return scenario();
    });
    write_end.reset();
    if (child.pid() < 0) {
        out.report = std::string("fork: ") + std::strerror(errno);
        return out;
    }
    // The result can be ignored: if the time ran out here, wait_until asks for the child once more
    // and then kills it.
    read_to_end(read_end.get(), out.report, deadline);
    const child_end end = child.wait_until(deadline);
    if (end.how == child_end::exited && end.code == CHILD_PASSED) {
        out.result = child_outcome::passed;
    } else if (end.how == child_end::exited && end.code == CHILD_SKIPPED) {
        out.result = child_outcome::skipped;
    } else {
        // A signal, the time limit and a lost child all count as killed; an exit status with no
        // meaning of its own, such as 2, counts as failed.
        out.result = end.how == child_end::exited ? child_outcome::failed : child_outcome::killed;
        out.report += "the child " + end.describe();
        if (end.how == child_end::timed_out)
            out.report += " (the limit is " + std::to_string(seconds) + " s)";
        out.report += "\n";
    }
    return out;
}

// ---- A program --------------------------------------------------------------

void exec_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH and returns only on failure, so reaching the next line means that
    // nothing was started.
    if (!argv.empty()) execv(argv[0].c_str(), args.data());
    _exit(127);
}

// Standard output goes to a file, so a program that writes a lot cannot block on it while the
// parent waits. If the pipe or terminal cannot be made, the result comes back untouched: status -1
// and end lost.
program_result run_program(const std::vector<std::string>& argv, const program_options& o) {
    static int serial = 0;
    const temp_dir io;
    const std::string out_path = io.path + "/out" + std::to_string(++serial);
    const std::string err_path = out_path + ".err";
    const double deadline = deadline_in(o.seconds);
    program_result r;

    // The writer of a piped input: the file into the pipe, then the end.
    unique_fd piped_input;
    // Declared outside the block so that the writer lives as long as the run. On return its owner
    // kills and reaps a writer still blocked on input that the program did not read.
    child_process writer;
    if (o.input_through_pipe) {
        int p[2];
        if (pipe(p) != 0) return r;
        unique_fd read_end(p[0]), write_end(p[1]);
        writer = start_child([&] {
            read_end.reset();
            const unique_fd in(open(o.input.c_str(), O_RDONLY));
            if (in.get() < 0) return 1;
            char buf[65536];
            for (ssize_t n; (n = read(in.get(), buf, sizeof buf)) > 0;)
                if (!write_all(write_end.get(), buf, static_cast<size_t>(n))) return 1;
            return 0;
        });
        // The parent's write end is left to close with this block. The writer then holds the only
        // one, and its exit gives the program the end of its input.
        piped_input = std::move(read_end);
    }

    unique_fd terminal, terminal_side;
    if (o.stderr_on_terminal) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
        terminal.reset(master);
        terminal_side.reset(slave);
    }

    child_process child = start_child([&] {
        for (const auto& [name, value] : o.env) {
            if (value)
                setenv(name.c_str(), value, 1);
            else
                unsetenv(name.c_str());
        }
        const int in = piped_input.get() >= 0
                           ? piped_input.get()
                           : open(o.input.empty() ? "/dev/null" : o.input.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = terminal_side.get() >= 0
                            ? terminal_side.get()
                            : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // start_child exits with this status, the same as for a program that cannot be started.
        if (in < 0 || out < 0 || err < 0) return 127;
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        // A descriptor already numbered 0 to 2 is a standard stream by now and must stay open.
        for (const int fd : {in, out, err})
            if (fd > 2) close(fd);
        terminal.reset();
        exec_program(argv);
    });
    piped_input.reset();
    terminal_side.reset();
    if (terminal.get() >= 0) read_to_end(terminal.get(), r.err, deadline);
    r.end = child.wait_until(deadline);
    // After a signal or a timeout the status stays -1, and `end` tells which it was.
    if (r.end.how == child_end::exited) r.status = r.end.code;
    r.out = text_of(out_path);
    if (terminal.get() < 0) r.err = text_of(err_path);
    return r;
}

}  // namespace fixture
