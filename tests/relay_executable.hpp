// Starting the relay executable as a child process in tests: its command line, a loopback port
// to give it, one request over a new connection to it, and the report of an argument it cannot
// read. Test threads only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "child_process.hpp"
#include "http_client.hpp"

namespace tavik::test {

// The relay's path, then `args`.
inline std::vector<std::string> relay_args(std::vector<std::string> args,
                                           std::string executable = TAVIK_RELAY_EXE) {
    args.insert(args.begin(), std::move(executable));
    return args;
}

// A loopback port that was free a moment ago.
inline std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// Sends `bytes` on a new loopback connection and reads one answer; status 0 when none came.
inline RawResponse exchange_with(std::uint16_t port, std::string_view bytes,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    RawClient client(port);
    client.send(bytes);
    auto response = client.read_response(false, timeout);
    return response ? *response : RawResponse{};
}

// Runs the relay with `args` in `workdir`: it must end with the argument reader's fatal report,
// `description` its message after the step, status 101 and nothing on standard output.
inline void expect_unreadable_argument(const std::vector<std::string>& args,
                                       const std::string& description, const std::string& workdir) {
    ChildProcess relay(relay_args(args), workdir);
    const auto status = relay.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101) << description;
    EXPECT_EQ(relay.err().rfind("\nthread 'main' (1) failed at ", 0), 0u) << relay.err();
    EXPECT_NE(relay.err().find(":\nread command-line arguments: " + description + "\n"),
              std::string::npos)
        << relay.err();
    EXPECT_EQ(relay.out(), "");
}

}  // namespace tavik::test
