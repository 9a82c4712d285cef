// The executable as a user meets it: a real process, its standard output and error, and its
// exit status; and an end-to-end sync through it that survives a kill.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "child_process.hpp"
#include "http_client.hpp"
#include "relay_executable.hpp"
#include "relay_server.hpp"
#include "sqlite/connection.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

using test::ChildProcess;
using test::free_port;
using test::relay_args;
using test::TempDir;

// Compared whole after the unknown-argument line, so any change to the flags or defaults shown
// here must also be made in the relay's usage text.
constexpr std::string_view kUsage =
    "usage: tavik-relay [--host 0.0.0.0] [--port 7345] [--db tavik-relay.db]\n";

// Each case is rejected as an unknown argument with status 2, not the status 101 of a fatal
// report: wrong case, an inline value, a short flag, a flag missing its value, or a stray word.
TEST(RelayProcess, UsageErrors) {
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--PORT", "1"},
        {"--port=1"},
        {"-p", "1"},
        {"--help"},
        {""},
        {"--port"},
        {"--db", "x.db", "--host"},
        {"--db", "x.db", "extra"},
    };
    for (const auto& args : cases) {
        ChildProcess relay(relay_args(args), dir.path().string());
        const auto status = relay.wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 2);
        // In the three-word cases the third word is the offender ("--host" lacking its value,
        // "extra"); in the rest it is the first, e.g. "--port" alone is reported as "--port" and
        // "--port=1" as written.
        const std::string& offending = args.size() == 3 ? args[2] : args[0];
        EXPECT_EQ(relay.err(), "unknown argument: " + offending + "\n" + std::string(kUsage));
        EXPECT_EQ(relay.out(), "");
    }
    // Nothing was opened: the database is prepared only after the command line.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.db"));
}

// Flags the parser knows but whose values do not convert end in a fatal report with status 101;
// only the message prefix after a newline is checked, not the quoted value after it.
TEST(RelayProcess, FatalValues) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--port", ""}, "--port must be a number: "},
        {{"--port", "+"}, "--port must be a number: "},
        {{"--port", "-1"}, "--port must be a number: "},
        {{"--port", "65536"}, "--port must be a number: "},
        {{"--port", "8o"}, "--port must be a number: "},
        {{"--port", "abc", "--port", "9090"}, "--port must be a number: "},
        {{"--port", "abc", "--bogus"}, "--port must be a number: "},
        {{"--host", "localhost"}, "--host must be an IP address: "},
        {{"--host", "[::1]"}, "--host must be an IP address: "},
        {{"--host", "127.1"}, "--host must be an IP address: "},
    };
    for (const Case& c : cases) {
        ChildProcess relay(relay_args(c.args), dir.path().string());
        const auto status = relay.wait();
        ASSERT_TRUE(status);
        // args[1] is the rejected value, shown when the case fails.
        EXPECT_EQ(*status, 101) << c.args[1];
        EXPECT_EQ(relay.err().rfind("\nthread 'main' (1) failed at ", 0), 0u) << relay.err();
        EXPECT_NE(relay.err().find("\n" + c.message), std::string::npos) << relay.err();
        EXPECT_EQ(relay.out(), "");
    }
    // With the unknown flag first, the usage error wins with status 2: arguments are checked in
    // order and the first failure ends the run, as the "abc" cases above also show when they fail
    // before "--port 9090" or "--bogus" is reached.
    ChildProcess after({TAVIK_RELAY_EXE, "--bogus", "--port", "abc"}, dir.path().string());
    EXPECT_EQ(after.wait(), 2);
}

// "src/main/command_line.cpp:91:24" out of "\nthread 'main' (1) failed at {location}:\n...".
std::string report_location(const std::string& err) {
    constexpr std::string_view kLead = " failed at ";
    const std::size_t start = err.find(kLead);
    const std::size_t end = err.find(":\n", start);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    return err.substr(start + kLead.size(), end - start - kLead.size());
}

// Each fatal report points at the step that failed, not at the code that prints reports.
TEST(RelayProcess, FatalReportsNameTheFailingStep) {
    // Each case must report its own source location, so file, line and column together tell the
    // steps apart.
    TempDir dir;
    {
        // 4096 bytes that are not an SQLite header, and a real database where the name space_usage
        // is already taken by a view; the block closes the test's connection before any relay
        // opens the file.
        std::ofstream(dir.file("garbage.db")) << std::string(4096, 'x');
        auto view_db = sqlite::Connection::open(dir.file("view.db"), kRelayDbOpenFlags);
        ASSERT_TRUE(view_db);
        ASSERT_TRUE(view_db.value().execute("CREATE VIEW space_usage AS SELECT 1 AS space"));
    }
    const struct Case {
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {{"--port", "abc"}, "src/main/command_line.cpp"},
        {{"--host", "x"}, "src/main/command_line.cpp"},
        // Not Unicode, as a POSIX and a Windows command line can both carry it.
        {{"--db", "\xed\xa0\x80"}, "src/main/command_line.cpp"},
        {{"--db", dir.file("missing/x.db")}, "src/lib/change_store.cpp"},
        {{"--db", dir.file("garbage.db")}, "src/lib/change_store.cpp"},
        {{"--db", dir.file("view.db")}, "src/lib/change_store.cpp"},
    };
    // Holds every location seen so far; a repeat means two different failures were reported from
    // one spot.
    std::set<std::string> seen;
    for (const Case& c : cases) {
        ChildProcess relay(relay_args(c.args), dir.path().string());
        EXPECT_EQ(relay.wait(), 101) << c.args[1];
        const std::string location = report_location(relay.err());
        // Starts-with check; the ':' after the file name keeps a longer path with the same start
        // from matching.
        EXPECT_EQ(location.rfind(c.file + ":", 0), 0u) << relay.err();
        EXPECT_TRUE(seen.insert(location).second) << "shared by two steps: " << location;
    }
}

// Each case goes through expect_unreadable_argument, which wants status 101, the argument reader's
// report and empty standard output.
TEST(RelayProcess, ArgumentThatIsNotUnicodeIsFatal) {
    TempDir dir;
    // Surrogates written in their three-byte form: POSIX hands the relay these bytes, Windows
    // the unpaired UTF-16 surrogates themselves. Neither is Unicode.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--host", "\xed\xa0\x80"}, "argument 2 is not valid UTF-8: \"\\xed\\xa0\\x80\""},
        {{"--db", "a\xed\xb0\x80.db"}, "argument 2 is not valid UTF-8: \"a\\xed\\xb0\\x80.db\""},
        // Every argument is read before any is looked at: the unknown one before it is not.
        {{"--bogus", "\xed\xbf\xbf"}, "argument 2 is not valid UTF-8: \"\\xed\\xbf\\xbf\""},
        {{"\xed\xaf\xbf\xed\xa0\x80", "--port", "1"},
         "argument 1 is not valid UTF-8: \"\\xed\\xaf\\xbf\\xed\\xa0\\x80\""},
    };
    for (const Case& c : cases)
        test::expect_unreadable_argument(c.args, c.message, dir.path().string());
    // Reading the arguments fails before the database is opened, so no file appears in the working
    // folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RelayProcess, OpenFailureIsFatal) {
    TempDir dir;
    // The parent folder does not exist, so the database cannot be created at this path.
    ChildProcess relay(
        relay_args({"--db", (dir.path() / "missing" / "x.db").string(), "--port", "0"}));
    EXPECT_EQ(relay.wait(), 101);
    EXPECT_NE(relay.err().find("\nopen relay db: "), std::string::npos) << relay.err();
    EXPECT_EQ(relay.out(), "");
}

TEST(RelayProcess, PortInUseIsFatalAfterTheDatabaseIsPrepared) {
    TempDir dir;
    boost::asio::io_context io;
    // The test holds this port for the whole run, so the relay's bind must fail.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string port = std::to_string(taken.local_endpoint().port());
    ChildProcess relay(relay_args({"--host", "127.0.0.1", "--port", port, "--db", "r.db"}),
                       dir.path().string());
    EXPECT_EQ(relay.wait(), 101);
    EXPECT_NE(relay.err().find("\nbind relay port: "), std::string::npos) << relay.err();
    EXPECT_EQ(relay.out(), "");
    // The database file exists although bind failed: it is prepared before the port is bound.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "r.db"));
}

// The banner repeats the configured values, not the bound port: "00" and "+0" both read as 0, the
// last --port wins over "9", and the full IPv6 form prints compressed and bracketed.
TEST(RelayProcess, BannerShowsTheConfiguredAddress) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string banner;
    } cases[] = {
        {{"--port", "0", "--host", "127.0.0.1"},
         "tavik-relay listening on http://127.0.0.1:0 (db: tavik-relay.db)\n"},
        {{"--host", "::1", "--port", "00", "--db", "a b.db"},
         "tavik-relay listening on http://[::1]:0 (db: a b.db)\n"},
        {{"--port", "9", "--port", "+0", "--host", "0:0:0:0:0:0:0:1"},
         "tavik-relay listening on http://[::1]:0 (db: tavik-relay.db)\n"},
    };
    for (const Case& c : cases) {
        ChildProcess relay(relay_args(c.args), dir.path().string());
        const auto line = relay.read_stdout_line();
        if (!line && relay.err().find("bind relay port") != std::string::npos) {
            continue;  // no IPv6 loopback on this machine
        }
        EXPECT_EQ(line, c.banner) << relay.err();
        // An empty result means the relay was still running after 300 ms.
        EXPECT_FALSE(relay.wait(std::chrono::milliseconds(300))) << "exited by itself";
    }
}

TEST(RelayProcess, TextArgumentsArriveUnchanged) {
    TempDir dir;
    // Two-, three- and four-byte UTF-8 (a UTF-16 pair on Windows), outside any ANSI code page.
    const std::string name = "\xce\xb4 \xe2\x82\xac\xf0\x9f\x98\x80.db";
    ChildProcess relay(relay_args({"--host", "127.0.0.1", "--port", "0", "--db", name}),
                       dir.path().string());
    EXPECT_EQ(relay.read_stdout_line(),
              "tavik-relay listening on http://127.0.0.1:0 (db: " + name + ")\n")
        << relay.err();
    // Names are read back as UTF-8 bytes so they compare byte for byte with the argument as
    // passed.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::u8string file = entry.path().filename().u8string();
        files.emplace_back(file.begin(), file.end());
    }
    EXPECT_NE(std::find(files.begin(), files.end(), name), files.end());
}

TEST(RelayProcess, DefaultsListenOn7345WithTheDefaultDatabase) {
    TempDir dir;
    // No arguments, so the defaults apply: port 7345 on every address and tavik-relay.db in the
    // working folder.
    ChildProcess relay({TAVIK_RELAY_EXE}, dir.path().string());
    const auto line = relay.read_stdout_line();
    if (!line && relay.err().find("bind relay port") != std::string::npos) {
        GTEST_SKIP() << "port 7345 is taken on this machine";
    }
    EXPECT_EQ(line, "tavik-relay listening on http://0.0.0.0:7345 (db: tavik-relay.db)\n");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "tavik-relay.db"));
    test::RawClient client(7345);
    client.send("GET /v1/health HTTP/1.1\r\n\r\n");
    const auto health = client.read_response();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok");
}

// Twenty phone changes bring the cursor to 20; the tablet's change makes 21 and its answer carries
// the phone's changes. After the kill a fresh relay on the same file must return all 21 to a
// device starting at cursor 0.
TEST(RelayProcess, AcknowledgedChangesSurviveAKill) {
    TempDir dir;
    const std::uint16_t port = free_port();
    const std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(port),
                                           "--db",   "relay.db"};
    using test::change_json;
    using test::kSpace;
    using test::post_sync;
    using test::sync_body;
    // Each sync goes over a new connection, and only the answer's body is kept.
    auto exchange = [&](const std::string& body) {
        return test::exchange_with(port, post_sync(body)).body;
    };
    {
        ChildProcess relay(relay_args(args), dir.path().string());
        ASSERT_TRUE(relay.read_stdout_line()) << relay.err();
        std::string phone;
        for (int i = 0; i < 20; ++i) {
            phone += (i ? "," : "") + change_json("p" + std::to_string(i), i, "phone");
        }
        EXPECT_EQ(exchange(sync_body(kSpace, "phone", 0, phone)),
                  "{\"cursor\":20,\"changes\":[],\"hasMore\":false}");
        const std::string tablet =
            exchange(sync_body(kSpace, "tablet", 0, change_json("t0", 5, "tablet")));
        EXPECT_NE(tablet.find("\"cursor\":21,"), std::string::npos) << tablet;
        EXPECT_NE(tablet.find("\"key\":\"p19\""), std::string::npos);
        // The relay is killed right after both answers arrived, so whatever it acknowledged must
        // already be stored in relay.db.
        relay.kill();
    }
    ChildProcess again(relay_args(args), dir.path().string());
    ASSERT_TRUE(again.read_stdout_line()) << again.err();
    const std::string all = exchange(sync_body(kSpace, "laptop", 0));
    // The cursor goes on at 21 after the restart, and every key from before the kill is in the
    // answer.
    EXPECT_NE(all.find("\"cursor\":21,"), std::string::npos) << all;
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(all.find("\"key\":\"p" + std::to_string(i) + "\""), std::string::npos) << i;
    }
    EXPECT_NE(all.find("\"key\":\"t0\""), std::string::npos);
}

}  // namespace
}  // namespace tavik
