// What a POSIX test sets up in a child before exec: standard streams that cannot be written
// (a pipe whose reader is gone, /dev/full), SIGPIPE back at its default, a lowered open-files
// limit, a CPU set. Each returns a ChildProcess::BeforeExec; only async-signal-safe calls run
// in the child. Test threads only.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "child_process.hpp"

namespace tavik::test {

// The write end of a pipe whose read end is already closed: every write to it fails with
// EPIPE (and raises SIGPIPE unless that is ignored). Closed when the object goes.
class BrokenPipe {
  public:
    BrokenPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            write_end_ = ends[1];
        }
    }
    BrokenPipe(const BrokenPipe&) = delete;
    BrokenPipe& operator=(const BrokenPipe&) = delete;
    ~BrokenPipe() {
        if (write_end_ >= 0)
            ::close(write_end_);
    }
    int write_end() const { return write_end_; }

  private:
    int write_end_ = -1;
};

// A shell or a service manager starts programs with SIGPIPE at its default, whatever the test
// runner has: the relay must cope with that itself.
inline void default_sigpipe() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGPIPE, &fallback, nullptr);
}

// Standard stream `target` (1 or 2) becomes `fd`, SIGPIPE at its default.
inline ChildProcess::BeforeExec stream_to(int target, int fd) {
    return [target, fd] {
        default_sigpipe();
        ::dup2(fd, target);
    };
}

// Standard stream `target` (1 or 2) opened on `path`, SIGPIPE at its default.
inline ChildProcess::BeforeExec stream_to_file(int target, const char* path) {
    return [target, path] {
        default_sigpipe();
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::dup2(fd, target) < 0)
            ::_exit(126);
    };
}

// At most `limit` open descriptors, counting the three standard streams; with
// `without_stdin` standard input is closed first, so that its number is free too.
inline ChildProcess::BeforeExec open_files_limit(rlim_t limit, bool without_stdin = false) {
    return [limit, without_stdin] {
        if (without_stdin)
            ::close(0);
        const rlimit lowered{limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            ::_exit(126);
    };
}

// The first `n` processors this test may use itself, as the numbers taskset takes.
inline std::vector<int> own_processors(std::size_t n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> chosen;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return chosen;
    for (int cpu = 0; cpu < CPU_SETSIZE && chosen.size() < n; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            chosen.push_back(cpu);
    }
    return chosen;
}

// Runs only on the given processors, as `taskset -c` does.
inline ChildProcess::BeforeExec on_processors(std::vector<int> processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int processor : processors)
        CPU_SET(processor, &set);
    return [set] {
        if (::sched_setaffinity(0, sizeof set, &set) != 0)
            ::_exit(126);
    };
}

}  // namespace tavik::test
