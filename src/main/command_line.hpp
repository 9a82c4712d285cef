// The relay's command line: --host, --port and --db, read into Settings. Reading returns its
// outcome as a value (settings, a usage error or a fatal error); apply_outcome is the one place
// that prints and ends the process. Runs on the main thread at start-up; nothing is shared.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.hpp"

namespace tavik {

struct Settings {
    // Once a --host value was accepted, its canonical text, so it always reads back as an address.
    std::string host = "0.0.0.0";
    std::uint16_t port = 7345;
    std::string db_path = "tavik-relay.db";
};

inline constexpr std::string_view kUsageLine =
    "usage: tavik-relay [--host 0.0.0.0] [--port 7345] [--db tavik-relay.db]\n";
inline constexpr int kUsageExitStatus = 2;

// An unknown argument, or an option name with no value after it: `text` is the whole output
// for standard error, usage line included.
struct UsageError {
    std::string text;
    friend bool operator==(const UsageError&, const UsageError&) = default;
};

// A value that failed its check, or an argument that is not valid UTF-8: `message` is the
// message of the fatal-error report ("step: description"), `where` the check that failed.
struct FatalError {
    std::string message;
    std::source_location where;
};

using CommandLineOutcome = std::variant<Settings, UsageError, FatalError>;

// An unsigned decimal port: optional "+", then one or more ASCII digits (leading zeros allowed),
// at most 65535. The error says whether the text was empty, held a non-digit or was too large.
Result<std::uint16_t, std::string> parse_port(std::string_view text);

// Reads all process arguments, the program name first. Every argument must be valid UTF-8
// before any is looked at; then options are taken left to right, each value checked when met,
// a later option overriding an earlier one, and the first bad argument decides the outcome.
CommandLineOutcome read_command_line(std::span<const std::string> arguments);

// The arguments of main as byte strings, program name first.
std::vector<std::string> collect_arguments(int argc, const char* const* argv);

// Returns the settings, or prints the usage error and exits with status 2, or reports the fatal
// error and exits with status 101.
Settings apply_outcome(CommandLineOutcome outcome);

}  // namespace tavik
