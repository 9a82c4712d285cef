// The relay's TCP listener and its ready banner. open_listener returns an acceptor owned by the
// caller, bound and listening, registered with the given executor's I/O driver; it is called once
// on the main thread at start-up. banner_text is a pure function.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "command_line.hpp"
#include "ip_address.hpp"
#include "result.hpp"

namespace tavik {

// Backlog of pending connections, fixed rather than the system's maximum.
inline constexpr int kListenBacklog = 128;

// A stream socket of the address's family, not inheritable by child processes and non-blocking,
// bound to address:port and listening. No socket option is set: no address reuse, and the IPv6-only
// setting stays at the system's default. The error is the system's description of the failure.
Result<boost::asio::ip::tcp::acceptor, std::string> open_listener(
    const boost::asio::any_io_executor& executor, const IpAddress& address, std::uint16_t port);

// "tavik-relay listening on http://{address} (db: {path})\n" with the configured address, not
// the bound one: port 0 stays 0; an IPv6 host is shown in brackets.
std::string banner_text(const Settings& settings);

}  // namespace tavik
