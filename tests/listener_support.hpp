// Opening the relay's listener from an address literal, for the listener tests. Test threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "listener.hpp"

namespace tavik::test {

inline Result<boost::asio::ip::tcp::acceptor, std::string> listen_on(boost::asio::io_context& ioc,
                                                                     std::string_view host,
                                                                     std::uint16_t port) {
    auto address = parse_ip_address(host);
    EXPECT_TRUE(address.ok()) << host;
    return open_listener(ioc.get_executor(), address.ok() ? address.value() : IpAddress{}, port);
}

}  // namespace tavik::test
