#include "listener.hpp"

#include <boost/system/error_code.hpp>

#include "platform/stream_socket.hpp"

namespace tavik {

Result<boost::asio::ip::tcp::acceptor, std::string> open_listener(
    const boost::asio::any_io_executor& executor, const IpAddress& address, std::uint16_t port) {
    using boost::asio::ip::tcp;
    const tcp::endpoint endpoint(to_asio_address(address), port);
    const tcp protocol = endpoint.protocol();

    auto socket = platform::open_uninheritable_stream_socket(protocol.family());
    if (!socket)
        return Err{socket.error().message()};

    // Built empty and given our descriptor: the endpoint constructor would set SO_REUSEADDR.
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.assign(protocol, socket.value(), ec);
    if (ec) {
        platform::close_stream_socket(socket.value());
        return Err{ec.message()};
    }
    // From here on the acceptor owns the socket and closes it on every early return.
    acceptor.non_blocking(true, ec);
    if (ec)
        return Err{ec.message()};
    acceptor.bind(endpoint, ec);
    if (ec)
        return Err{ec.message()};
    acceptor.listen(kListenBacklog, ec);
    if (ec)
        return Err{ec.message()};
    return acceptor;
}

std::string banner_text(const Settings& settings) {
    // The host is always canonical text, and only IPv6 text has a colon.
    const bool v6 = settings.host.find(':') != std::string::npos;
    std::string text = "tavik-relay listening on http://";
    if (v6)
        text.push_back('[');
    text.append(settings.host);
    if (v6)
        text.push_back(']');
    text.append(":").append(std::to_string(settings.port));
    text.append(" (db: ").append(settings.db_path).append(")\n");
    return text;
}

}  // namespace tavik
