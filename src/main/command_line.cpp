/*
 * Parses the relay's arguments into Settings without side effects, returning settings, a usage
 * error or a fatal error as a value for apply_outcome to act on. read_command_line first refuses
 * any argument that is not valid UTF-8, then walks name and value pairs after the program name,
 * checking --host with the IP parser and --port with parse_port. Fatal errors carry the location
 * of the check that failed.
 */
#include "command_line.hpp"

#include <cstdio>
#include <cstdlib>

#include "fatal_error.hpp"
#include "ip_address.hpp"
#include "utf8.hpp"

namespace tavik {
namespace {

constexpr std::string_view kHostStep = "--host must be an IP address";
constexpr std::string_view kPortStep = "--port must be a number";
constexpr std::string_view kArgumentStep = "read command-line arguments";

// The argument as the user would type it back: printable ASCII as is, every other byte as \xNN.
std::string escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a typed "\x41" prints as "\x5cx41" and cannot pass for
        // an escaped byte; a byte 0xC3 prints as "\xc3".
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out.push_back(c);
        } else {
            out.append("\\x");
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

// The fatal error of a failed check, located at the check itself.
FatalError failed_check(std::string_view step, std::string_view description,
                        std::source_location where = std::source_location::current()) {
    // The default argument is evaluated at each call, so where names the call in
    // read_command_line, not this helper.
    return FatalError{fatal_message(step, description), where};
}

UsageError unknown_argument(std::string_view argument) {
    UsageError usage;
    usage.text.append("unknown argument: ").append(argument).append("\n").append(kUsageLine);
    return usage;
}

}  // namespace

Result<std::uint16_t, std::string> parse_port(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // Emptiness is judged on the text before the sign is removed, so "" and "+" give different
    // errors.
    if (text.empty())
        return Err{std::string("cannot parse integer from empty string")};
    // A lone "+" has no digit at all, which reads as a bad digit rather than an empty value.
    if (digits.empty())
        return Err{std::string("invalid digit found in string")};
    for (char c : digits) {
        if (c < '0' || c > '9')
            return Err{std::string("invalid digit found in string")};
    }
    unsigned value = 0;
    // value is at most 65535 before each step, so value * 10 + 9 cannot overflow; "65536" fails on
    // its last digit, while "0007345" yields 7345.
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535)
            return Err{std::string("number too large to fit in target type")};
    }
    return static_cast<std::uint16_t>(value);
}

CommandLineOutcome read_command_line(std::span<const std::string> arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Index 0, the program name, is checked as well.
        if (!is_valid_utf8(arguments[i])) {
            return failed_check(kArgumentStep, "argument " + std::to_string(i) +
                                                   " is not valid UTF-8: \"" +
                                                   escaped(arguments[i]) + "\"");
        }
    }
    Settings settings;
    // Pairs start after the program name; each option takes the next argument as its value
    // whatever it looks like, so "--db --port" sets db_path to "--port".
    std::size_t i = 1;
    while (i < arguments.size()) {
        const std::string& name = arguments[i];
        const bool known = name == "--host" || name == "--port" || name == "--db";
        // An option given as the last argument has no value and is reported like an unrecognised
        // name.
        if (!known || i + 1 == arguments.size())
            return unknown_argument(name);
        const std::string& value = arguments[i + 1];
        if (name == "--db") {
            settings.db_path = value;
        } else if (name == "--host") {
            auto address = parse_ip_address(value);
            if (!address)
                return failed_check(kHostStep, address.error());
            // Keeps the canonical form, so "0:0::1" is stored as "::1".
            settings.host = canonical_text(address.value());
        } else {
            auto port = parse_port(value);
            if (!port)
                return failed_check(kPortStep, port.error());
            settings.port = port.value();
        }
        i += 2;
    }
    return settings;
}

std::vector<std::string> collect_arguments(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // A negative argc reserves nothing and the loop does not run, giving an empty list.
    arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

Settings apply_outcome(CommandLineOutcome outcome) {
    if (auto* settings = std::get_if<Settings>(&outcome))
        return std::move(*settings);
    if (auto* fatal = std::get_if<FatalError>(&outcome))
        exit_fatal(fatal->message, fatal->where);
    const std::string& text = std::get<UsageError>(outcome).text;
    std::fwrite(text.data(), 1, text.size(), stderr);
    // std::_Exit does not flush stdio buffers, so both streams are flushed here first.
    std::fflush(stderr);
    std::fflush(stdout);
    // _Exit like a fatal error: the runtime's threads are already running, so no static
    // destructors may run under them.
    std::_Exit(kUsageExitStatus);
}

}  // namespace tavik
