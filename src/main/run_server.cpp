#include "run_server.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/asio/ip/tcp.hpp>

#include "app_state.hpp"
#include "change_store.hpp"
#include "command_line.hpp"
#include "fatal_error.hpp"
#include "http/server.hpp"
#include "ip_address.hpp"
#include "listener.hpp"
#include "relay_limits.hpp"
#include "routes.hpp"

namespace tavik {
namespace {

// A listener with no descriptor left for a connection would announce a relay that can never
// answer. Under an open-files limit that tight, start-up fails instead, as a failed bind.
Result<Ok, std::string> check_room_for_a_connection(boost::asio::io_context& context,
                                                    const boost::asio::ip::tcp& protocol) {
    boost::asio::ip::tcp::socket spare(context);
    boost::system::error_code ec;
    spare.open(protocol, ec);
    if (ec)
        return Err{"no descriptor left for a connection: " + ec.message()};
    return Ok{};
}

// The banner is the relay's promise that it serves: it must reach standard output now, or
// start-up has failed. The error is the system's description.
Result<Ok, std::string> write_banner(const std::string& banner) {
    errno = 0;
    const bool written = std::fwrite(banner.data(), 1, banner.size(), stdout) == banner.size();
    // A line-buffered stream may have flushed, and failed, inside fwrite already.
    if (written && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return Ok{};
    const int error = errno;
    // What could not go out is dropped, so that no later flush retries it.
    std::clearerr(stdout);
    return Err{std::string(error != 0 ? std::strerror(error) : "short write")};
}

}  // namespace

void run_server(std::vector<std::string> arguments, Runtime& runtime) {
    const Settings settings = apply_outcome(read_command_line(arguments));

    // The database is ready before the port is bound.
    sqlite::Connection connection = open_relay_db(settings.db_path);
    const RelayLimits limits = kRelayLimits;
    AppState state = build_app_state(std::move(connection), limits);
    std::shared_ptr<const http::Router> router = build_router(std::move(state));

    // The host always holds the canonical text of an address that was read once already.
    const IpAddress address = parse_ip_address(settings.host).value();
    // The main thread's own context: after start-up this thread only accepts.
    boost::asio::io_context& accept_context = runtime.main_io();
    auto listener = open_listener(accept_context.get_executor(), address, settings.port);
    if (!listener)
        exit_fatal(fatal_message("bind relay port", listener.error()));
    const auto protocol = address.is_v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4();
    if (auto room = check_room_for_a_connection(accept_context, protocol); !room)
        exit_fatal(fatal_message("bind relay port", room.error()));

    if (auto banner = write_banner(banner_text(settings)); !banner)
        exit_fatal(fatal_message("write ready banner", banner.error()));

    http::start_serving(std::move(listener).value(), runtime, std::move(router));
    runtime.run_main_loop();
}

}  // namespace tavik
