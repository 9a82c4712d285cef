// Runs a program as a real child process for tests: its standard output and error are captured
// through pipes, every wait is bounded, and the child is killed when the object goes. Starting,
// reading, waiting and killing are the system's (child_process_posix.cpp, _windows.cpp); the
// bounded waits on top of them are shared. Test threads only, one thread per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavik::test {

// The exit status of a process that called std::abort: 128 + SIGABRT on POSIX (as a shell
// shows it), 3 on Windows.
int abort_exit_status();

class ChildProcess {
  public:
    // POSIX only: runs in the child just before exec, after its standard output and error were
    // connected to the capturing pipes: it may replace them, or set limits. Async-signal-safe
    // calls only. Windows has no such moment; there it must be empty.
    using BeforeExec = std::function<void()>;

    // argv[0] is the program's path; every argument is UTF-8 text, or bytes on POSIX. On
    // Windows an unpaired surrogate written in its three-byte form reaches the child as that
    // surrogate. `workdir` empty keeps the test's own. The child gets the two pipes and no
    // other descriptor or handle of the test (on POSIX the test's standard input too, on
    // Windows none).
    explicit ChildProcess(std::vector<std::string> argv, std::string workdir = {},
                          BeforeExec before_exec = nullptr);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Waits for the first line on standard output (the line end included).
    std::optional<std::string> read_stdout_line(
        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = stdout_.find('\n'); nl != std::string::npos) {
                std::string line = stdout_.substr(0, nl + 1);
                stdout_.erase(0, nl + 1);
                return line;
            }
            if (!pump(deadline))
                return std::nullopt;
        }
    }

    // Waits for the exit; the status as exit code (128 + signal on POSIX); nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            if (poll_exit())
                break;
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        }
        while (pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) {
        }
        return status_;
    }

    // Ends the child at once, as SIGKILL does on POSIX and TerminateProcess on Windows.
    void kill();

    // The process id (on Windows too), -1 when the child never started.
    long long pid() const;
    // The most memory the running child has had resident at once, as the system counts it
    // (its peak working set on Windows); nothing when the system does not tell.
    std::optional<std::uint64_t> peak_resident_bytes() const;
    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }

  private:
    // Reads what is there; false when both pipes are closed or the deadline passed.
    bool pump(std::chrono::steady_clock::time_point deadline);
    // True once the child has ended, with its status taken.
    bool poll_exit();

    // A process id and descriptors on POSIX, handles on Windows; -1 for none.
    std::intptr_t process_ = -1;
    long long pid_ = -1;
    std::intptr_t out_ = -1, err_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string stdout_, stderr_;
};

}  // namespace tavik::test
