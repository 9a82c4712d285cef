// The fatal-error report: what the process writes on standard error when a step cannot go on.
// On the main thread the report is followed by exit status 101 (exit_fatal); inside a connection's
// task or a sync task only that task ends, so those callers write the report and unwind.
// Callable from any thread; each thread has a name and a number that the report shows.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace tavik {

inline constexpr int kFatalExitStatus = 101;

// Names the calling thread in later reports (its first 48 bytes). Threads that were never named
// show "<unnamed>".
void set_thread_name(std::string_view name);

// "{step}: {description}", the message of a fatal report for a failed step.
std::string fatal_message(std::string_view step, std::string_view description);

// Writes the report for `message`, raised at `where`, on standard error.
void report_fatal(std::string_view message,
                  std::source_location where = std::source_location::current());

// Writes the report, then ends the process with exit status 101.
[[noreturn]] void exit_fatal(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace tavik
