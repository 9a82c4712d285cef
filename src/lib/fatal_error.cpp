#include "fatal_error.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace tavik {
namespace {

// Trivially destructible on purpose: a thread-local object with a destructor (a std::string
// name) leaves cleanup work for thread exit, and on Windows winpthreads now and then deadlocks
// running it for a detached pool thread while exit() deletes the thread-storage keys.
struct ThreadIdentity {
    static constexpr std::size_t kNameCapacity = 48;
    char name[kNameCapacity] = "<unnamed>";
    std::size_t name_size = 9;
    unsigned long long number = 0;
};
static_assert(std::is_trivially_destructible_v<ThreadIdentity>);

// Thread numbers count from 1 in the order threads first ask for one, so the main thread,
// which names itself before starting any other, is thread 1.
std::atomic<unsigned long long> next_thread_number{1};
// The backtrace note is printed once per process, with its first report.
std::atomic<bool> backtrace_note_printed{false};

ThreadIdentity& this_thread_identity() {
    thread_local ThreadIdentity identity;
    if (identity.number == 0)
        identity.number = next_thread_number.fetch_add(1);
    return identity;
}

}  // namespace

void set_thread_name(std::string_view name) {
    ThreadIdentity& me = this_thread_identity();
    me.name_size = std::min(name.size(), ThreadIdentity::kNameCapacity);
    std::copy_n(name.data(), me.name_size, me.name);
}

std::string fatal_message(std::string_view step, std::string_view description) {
    std::string text;
    text.reserve(step.size() + 2 + description.size());
    text.append(step).append(": ").append(description);
    return text;
}

void report_fatal(std::string_view message, std::source_location where) {
    const ThreadIdentity& me = this_thread_identity();
    std::string report = "\nthread '";
    report.append(me.name, me.name_size).append("' (").append(std::to_string(me.number));
    report.append(") failed at ").append(where.file_name()).append(":");
    report.append(std::to_string(where.line())).append(":");
    report.append(std::to_string(where.column())).append(":\n");
    report.append(message).append("\n");
    if (!backtrace_note_printed.exchange(true)) {
        report.append(
            "note: run the relay under a debugger (gdb --args tavik-relay ...) "
            "to get a backtrace\n");
    }
    // One write, so that reports from different threads do not interleave.
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

void exit_fatal(std::string_view message, std::source_location where) {
    report_fatal(message, where);
    std::fflush(stdout);
    // _Exit: other threads may still run, so no static destructors and no atexit work.
    std::_Exit(kFatalExitStatus);
}

}  // namespace tavik
