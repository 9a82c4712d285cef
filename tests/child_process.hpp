// Runs a program as a real child process for tests: its standard output and error are captured
// through pipes, every wait is bounded, and the child is killed when the object goes.
// POSIX only, like the test machines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavik::test {

class ChildProcess {
  public:
    // Runs in the child just before exec, after its standard output and error were connected to
    // the capturing pipes: it may replace them, or set limits. Async-signal-safe calls only.
    using BeforeExec = std::function<void()>;

    // argv[0] is the program's path. `workdir` empty keeps the test's own. The child gets the
    // test's standard input, the two pipes, and no other descriptor of the test.
    explicit ChildProcess(std::vector<std::string> argv, std::string workdir = {},
                          BeforeExec before_exec = nullptr) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (!workdir.empty() && ::chdir(workdir.c_str()) != 0)
                ::_exit(127);
            if (before_exec)
                before_exec();
            // Descriptors the test opened without close-on-exec (its sockets) stay behind too.
            ::close_range(3, ~0U, 0);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        kill();
        if (out_ >= 0)
            ::close(out_);
        if (err_ >= 0)
            ::close(err_);
    }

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

    // Waits for the exit; the status as exit code, or 128 + signal; nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        }
        while (pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) {
        }
        return status_;
    }

    void kill() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            exited_ = true;
            status_ = 128 + SIGKILL;
        }
    }

    pid_t pid() const { return pid_; }
    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }

  private:
    // Reads what is there; false when both pipes are closed or the deadline passed.
    bool pump(std::chrono::steady_clock::time_point deadline) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (out_ < 0 && err_ < 0)
            return false;
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0)
            return false;
        bool any = false;
        any |= drain(out_, stdout_, fds[0].revents);
        any |= drain(err_, stderr_, fds[1].revents);
        return any || out_ >= 0 || err_ >= 0;
    }
    static bool drain(int& fd, std::string& into, short revents) {
        if (fd < 0 || revents == 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            ::close(fd);
            fd = -1;
        }
        return false;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string stdout_, stderr_;
};

}  // namespace tavik::test
