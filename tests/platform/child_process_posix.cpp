/*
 * The POSIX side of ChildProcess forks and execv's the program, with standard output and error
 * sent into two pipes whose read ends the parent keeps non-blocking. pump polls both read ends,
 * appends what arrives to stdout_ and stderr_, and closes a pipe at end of file. poll_exit and
 * kill reap the child with waitpid and set exited_ and status_, and the destructor kills a child
 * that is still running before it closes the pipes.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tavik::test {
namespace {

// Reads once from a readable pipe; closes it at its end. True when bytes came.
bool drain(std::intptr_t& pipe, std::string& into, short revents) {
    // A revents of 0 means poll saw nothing on this descriptor; a hang-up with no data reads 0
    // below and closes the pipe.
    if (pipe < 0 || revents == 0)
        return false;
    const int fd = static_cast<int>(pipe);
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // A negative n, such as EAGAIN on the non-blocking pipe, leaves the pipe open for the next
    // poll.
    if (n == 0) {
        ::close(fd);
        pipe = -1;
    }
    return false;
}

}  // namespace

int abort_exit_status() {
    return 128 + SIGABRT;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string workdir,
                           BeforeExec before_exec) {
    int out[2], err[2];
    // If pipe creation fails, process_ stays -1, so kill does nothing and pid() returns -1. dup2
    // gives descriptors 1 and 2 copies without close-on-exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    // In the child, before_exec runs after the dup2 calls so it can replace the streams; chdir or
    // exec failure exits with 127, the shell's not-found status.
    if (pid == 0) {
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
    process_ = pid;
    pid_ = pid;
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    kill();
    if (out_ >= 0)
        ::close(static_cast<int>(out_));
    if (err_ >= 0)
        ::close(static_cast<int>(err_));
}

long long ChildProcess::pid() const {
    return pid_;
}

std::optional<std::uint64_t> ChildProcess::peak_resident_bytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmHWM is the peak resident size in kB: "VmHWM:  2048 kB" yields 2097152 bytes, because
        // stoull skips the spaces and stops before the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;  // in kB
    }
    // This is also reached when the child's /proc entry is gone or cannot be read.
    return std::nullopt;
}

bool ChildProcess::poll_exit() {
    int status = 0;
    const pid_t pid = static_cast<pid_t>(process_);
    // With WNOHANG, waitpid returns 0 while the child still runs, so only a reaped child sets the
    // status.
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return false;
    exited_ = true;
    // A death by signal gives 128 plus the signal number; with SIGABRT as 6 on Linux that is 134,
    // matching abort_exit_status.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

void ChildProcess::kill() {
    if (process_ > 0 && !exited_) {
        const pid_t pid = static_cast<pid_t>(process_);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        exited_ = true;
        status_ = 128 + SIGKILL;
    }
}

bool ChildProcess::pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{static_cast<int>(out_), POLLIN, 0}, {static_cast<int>(err_), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // poll's timeout counts whole milliseconds, so a deadline less than 1 ms away counts as
    // already passed.
    if (left.count() <= 0)
        return false;
    if (out_ < 0 && err_ < 0)
        return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0)
        return false;
    bool any = false;
    any |= drain(out_, stdout_, fds[0].revents);
    any |= drain(err_, stderr_, fds[1].revents);
    // This is still true when no bytes came but a pipe is open, so wait's final loop keeps
    // draining until both pipes close or 200 ms pass without an event.
    return any || out_ >= 0 || err_ >= 0;
}

}  // namespace tavik::test
