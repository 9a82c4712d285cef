#include "run_server.hpp"

#include <cstdio>

#include <boost/asio/io_context.hpp>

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

void run_server(int argc, char** argv, Runtime& runtime) {
    const Settings settings = apply_outcome(read_command_line(collect_arguments(argc, argv)));

    // The database is ready before the port is bound.
    sqlite::Connection connection = open_relay_db(settings.db_path);
    const RelayLimits limits = kRelayLimits;
    AppState state = build_app_state(std::move(connection), limits);
    std::shared_ptr<const http::Router> router = build_router(std::move(state));

    // The host always holds the canonical text of an address that was read once already.
    const IpAddress address = parse_ip_address(settings.host).value();
    // The main thread's own context: after start-up this thread only accepts.
    boost::asio::io_context accept_context(1);
    auto listener = open_listener(accept_context.get_executor(), address, settings.port);
    if (!listener)
        exit_fatal(fatal_message("bind relay port", listener.error()));

    const std::string banner = banner_text(settings);
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);

    http::start_serving(std::move(listener).value(), runtime, std::move(router));
    for (;;)
        accept_context.run();
}

}  // namespace tavik
