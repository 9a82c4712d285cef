/*
 * Tests reading the relay's command line into one of three outcomes: settings, a usage error
 * carrying its text, or a fatal error carrying its message. The helpers below put the program name
 * in front, call read_command_line, and take the expected alternative out of the variant,
 * recording a failure when another one came back. Port parsing is tested on its own first, then
 * whole command lines for defaults, canonical host text, option order and which bad argument
 * decides, and last apply_outcome, which prints and exits for both error kinds.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tavik {
namespace {

// Each case lists only what follows the program name, which is always "tavik-relay" here; tests
// that need another program name call read_command_line directly.
CommandLineOutcome read(std::initializer_list<std::string> after_program_name) {
    std::vector<std::string> arguments{"tavik-relay"};
    arguments.insert(arguments.end(), after_program_name);
    return read_command_line(arguments);
}

// On a wrong outcome kind this records a non-fatal failure and returns default Settings, so the
// test goes on comparing instead of crashing.
Settings settings_of(const CommandLineOutcome& outcome) {
    const auto* settings = std::get_if<Settings>(&outcome);
    EXPECT_NE(settings, nullptr) << "not settings";
    return settings ? *settings : Settings{};
}

// Same pattern for the usage text: an empty string comes back when the outcome is not a usage
// error.
std::string usage_text_of(const CommandLineOutcome& outcome) {
    const auto* usage = std::get_if<UsageError>(&outcome);
    EXPECT_NE(usage, nullptr) << "not a usage error";
    return usage ? usage->text : "";
}

std::string fatal_message_of(const CommandLineOutcome& outcome) {
    const auto* fatal = std::get_if<FatalError>(&outcome);
    EXPECT_NE(fatal, nullptr) << "not a fatal error";
    return fatal ? fatal->message : "";
}

// Accepted forms are one leading plus and any number of leading zeros; "000000065535" shows that
// leading zeros do not count against the range.
TEST(Port, AcceptsPlusAndLeadingZeros) {
    struct Case {
        const char* text;
        std::uint16_t port;
    };
    const Case cases[] = {{"0", 0},
                          {"80", 80},
                          {"+80", 80},
                          {"0080", 80},
                          {"+0080", 80},
                          {"65535", 65535},
                          {"000000065535", 65535}};
    for (const Case& c : cases) {
        const auto port = parse_port(c.text);
        // ASSERT ends the test at the first refused text, so value() is never read from a failed
        // result.
        ASSERT_TRUE(port.ok()) << c.text << ": " << port.error();
        EXPECT_EQ(port.value(), c.port) << c.text;
    }
}

TEST(Port, RefusalTellsWhichKind) {
    constexpr const char* kEmpty = "cannot parse integer from empty string";
    constexpr const char* kDigit = "invalid digit found in string";
    constexpr const char* kLarge = "number too large to fit in target type";
    struct Case {
        const char* text;
        const char* description;
    };
    // "65536x" expects the digit description, not the size one, so a stray character is reported
    // even when the digits before it already exceed 65535.
    const Case cases[] = {
        {"", kEmpty},           {"+", kDigit},      {"-1", kDigit},
        {"-0", kDigit},         {"8o", kDigit},     {"abc", kDigit},
        {" 80", kDigit},        {"80 ", kDigit},    {"++80", kDigit},
        {"8+0", kDigit},        {"0x50", kDigit},   {"\xd9\xa8", kDigit},
        {"65536", kLarge},      {"+65536", kLarge}, {"99999999999999999999", kLarge},
        {"4294967376", kLarge},  // 2^32 + 80: must not wrap around to 80
        {"65536x", kDigit},
    };
    for (const Case& c : cases) {
        const auto port = parse_port(c.text);
        // The streamed message is evaluated only when the assertion fails, so value() is read only
        // from a port that was accepted.
        ASSERT_FALSE(port.ok()) << '"' << c.text << "\" read as " << port.value();
        EXPECT_EQ(port.error(), c.description) << '"' << c.text << '"';
    }
}

// These defaults are the same values the usage line shows.
TEST(CommandLine, NoArgumentsGiveTheDefaults) {
    const Settings settings = settings_of(read({}));
    EXPECT_EQ(settings.host, "0.0.0.0");
    EXPECT_EQ(settings.port, 7345);
    EXPECT_EQ(settings.db_path, "tavik-relay.db");
}

TEST(CommandLine, ReadsEachOption) {
    const Settings settings =
        settings_of(read({"--host", "127.0.0.1", "--port", "+0080", "--db", "/tmp/x y.db"}));
    EXPECT_EQ(settings.host, "127.0.0.1");
    EXPECT_EQ(settings.port, 80);
    EXPECT_EQ(settings.db_path, "/tmp/x y.db");
}

// Hex letters are lowered and a run of zero groups becomes "::"; in "2001:DB8:0:0:1:0:0:1" the two
// runs are equally long, and the first one is shortened.
TEST(CommandLine, HostKeepsTheCanonicalText) {
    EXPECT_EQ(settings_of(read({"--host", "::"})).host, "::");
    EXPECT_EQ(settings_of(read({"--host", "0:0:0:0:0:0:0:1"})).host, "::1");
    EXPECT_EQ(settings_of(read({"--host", "::FFFF:10.0.0.1"})).host, "::ffff:10.0.0.1");
    EXPECT_EQ(settings_of(read({"--host", "2001:DB8:0:0:1:0:0:1"})).host, "2001:db8::1:0:0:1");
}

TEST(CommandLine, ValuesAreTakenUnchanged) {
    // A value may look like an option name, and the database path may be anything.
    EXPECT_EQ(settings_of(read({"--db", "--port"})).db_path, "--port");
    EXPECT_EQ(settings_of(read({"--db", ""})).db_path, "");
    EXPECT_EQ(settings_of(read({"--db", "caf\xc3\xa9.db"})).db_path, "caf\xc3\xa9.db");
    // After --db the next argument is its value whatever it looks like, so the second "--db" is a
    // path and "--port 1" is read normally after it.
    const Settings settings = settings_of(read({"--db", "--db", "--port", "1"}));
    EXPECT_EQ(settings.db_path, "--db");
    EXPECT_EQ(settings.port, 1);
}

TEST(CommandLine, LaterOptionWins) {
    const Settings settings =
        settings_of(read({"--port", "8080", "--host", "10.0.0.1", "--db", "a.db", "--port", "9090",
                          "--host", "::1", "--db", "b.db"}));
    EXPECT_EQ(settings.port, 9090);
    EXPECT_EQ(settings.host, "::1");
    EXPECT_EQ(settings.db_path, "b.db");
}

// An option with no value left counts as unknown, as "--port" alone and a trailing "--host" show,
// and only the first unknown argument is named.
TEST(CommandLine, UnknownArgumentsPrintTheExactTwoLines) {
    struct Case {
        std::initializer_list<std::string> arguments;
        const char* first_line;
    };
    const Case cases[] = {
        {{"--PORT", "80"}, "unknown argument: --PORT\n"},
        {{"--port=1"}, "unknown argument: --port=1\n"},
        {{"-p", "80"}, "unknown argument: -p\n"},
        {{"--help"}, "unknown argument: --help\n"},
        {{"--"}, "unknown argument: --\n"},
        {{""}, "unknown argument: \n"},
        {{"--port"}, "unknown argument: --port\n"},
        {{"--db", "x.db", "--host"}, "unknown argument: --host\n"},
        {{"--port", "80", "extra", "--help"}, "unknown argument: extra\n"},
        {{" --port", "80"}, "unknown argument:  --port\n"},
    };
    for (const Case& c : cases) {
        const std::string text = usage_text_of(read(c.arguments));
        EXPECT_EQ(text, std::string(c.first_line) +
                            "usage: tavik-relay [--host 0.0.0.0] [--port 7345] "
                            "[--db tavik-relay.db]\n")
            << c.first_line;
    }
    // The usage line expected above, counted with its line end, is 72 bytes.
    EXPECT_EQ(kUsageLine.size(), 72u);
}

// A port that does not parse gives "--port must be a number: " followed by parse_port's
// description; a host must be a bare numeric address, so names, brackets, a zone index, a port
// suffix, a leading zero and short dotted forms are all refused.
TEST(CommandLine, BadValuesAreFatal) {
    EXPECT_EQ(fatal_message_of(read({"--port", "65536"})),
              "--port must be a number: number too large to fit in target type");
    EXPECT_EQ(fatal_message_of(read({"--port", ""})),
              "--port must be a number: cannot parse integer from empty string");
    EXPECT_EQ(fatal_message_of(read({"--port", "8o"})),
              "--port must be a number: invalid digit found in string");
    for (const char* host :
         {"", "localhost", "[::1]", "fe80::1%3", "1.2.3.4:80", "01.2.3.4", "256.1.1.1", "127.1"}) {
        EXPECT_EQ(fatal_message_of(read({"--host", host})),
                  "--host must be an IP address: invalid IP address syntax")
            << host;
    }
}

TEST(CommandLine, FirstBadArgumentDecides) {
    // Each value is checked when met, so a later good one doesn't rescue an earlier bad one.
    EXPECT_NE(fatal_message_of(read({"--port", "abc", "--port", "9090"})), "");
    EXPECT_NE(fatal_message_of(read({"--port", "abc", "--bogus"})), "");
    // Here the unknown argument comes first, so the outcome is a usage error even though a bad
    // port follows it.
    EXPECT_NE(usage_text_of(read({"--bogus", "--port", "abc"})), "");
    EXPECT_NE(fatal_message_of(read({"--host", "x", "--port", "abc"})).find("--host"),
              std::string::npos);
    EXPECT_NE(fatal_message_of(read({"--port", "abc", "--host", "x"})).find("--port"),
              std::string::npos);
}

TEST(CommandLine, InvalidUtf8IsFatalWhereverItStands) {
    const std::string bad = "x\xff.db";
    const std::vector<std::vector<std::string>> cases = {
        {"tavik-relay", "--db", bad},
        {"tavik-relay", bad},
        // Every argument is checked before any is read: the unknown argument comes first, yet
        // the invalid one after it decides.
        {"tavik-relay", "--bogus", bad},
        {"tavik-relay", "--port", "abc", bad},
        {"tavik-\xc0\xaf", "--port", "80"},       // the program name too (an overlong "/")
        {"tavik-relay", "--db", "\xed\xa0\x80"},  // a UTF-16 surrogate
    };
    for (const auto& arguments : cases) {
        const std::string message = fatal_message_of(read_command_line(arguments));
        EXPECT_EQ(message.rfind("read command-line arguments: argument ", 0), 0u) << message;
    }
    // Arguments are numbered from zero with the program name counted, and the invalid byte is
    // shown escaped.
    EXPECT_EQ(fatal_message_of(read_command_line(std::vector<std::string>{"r", "--db", bad})),
              "read command-line arguments: argument 2 is not valid UTF-8: \"x\\xff.db\"");
}

TEST(CommandLineDeathTest, ApplyingAnOutcomePrintsAndExits) {
    // Nothing but the two lines, then status 2.
    EXPECT_EXIT(apply_outcome(read({"--help"})), testing::ExitedWithCode(2),
                "^unknown argument: --help\nusage: tavik-relay \\[--host 0\\.0\\.0\\.0\\] "
                "\\[--port 7345\\] \\[--db tavik-relay\\.db\\]\n$");
    // A fatal error exits with 101; the pattern only requires the message to follow a line end, so
    // other text may be printed before it.
    EXPECT_EXIT(apply_outcome(read({"--port", "-1"})), testing::ExitedWithCode(101),
                "\n--port must be a number: invalid digit found in string\n");
    // Settings pass through apply_outcome and come back without the process exiting.
    EXPECT_EQ(apply_outcome(read({"--port", "1"})).port, 1);
}

// The arguments of main are copied into strings one for one, an empty argument included.
TEST(CommandLine, CollectsMainsArguments) {
    const char* const argv[] = {"tavik-relay", "--db", ""};
    EXPECT_EQ(collect_arguments(3, argv), (std::vector<std::string>{"tavik-relay", "--db", ""}));
}

}  // namespace
}  // namespace tavik
