/*
 * Checks the relay's listener and its startup banner. listen_on opens a listener from an address
 * literal, and the tests then inspect the socket itself: its bound address and port, no address
 * reuse, no inheritance by children, and non-blocking mode. Failures are compared with the
 * system's own message text, both for a port already taken and for an address that no local
 * interface has. The banner cases show IPv6 hosts in brackets, with the port and database path
 * written as given.
 */
#include "listener.hpp"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include "inheritance.hpp"
#include "listener_support.hpp"

namespace tavik {
namespace {

using test::listen_on;

// The system's own description of a socket error, as a failed bind reports it.
std::string system_text(int error) {
    // message() gives the platform's wording for the code, so the expectation follows the system
    // instead of a fixed string.
    return boost::system::error_code(error, boost::asio::error::get_system_category()).message();
}

// get_option overwrites the initial true with the socket's current setting.
bool reuses_address(const boost::asio::ip::tcp::acceptor& acceptor) {
    boost::asio::socket_base::reuse_address option(true);
    acceptor.get_option(option);
    return option.value();
}

TEST(Listener, IsNotInheritedAndRefusesAPortInUse) {
    boost::asio::io_context ioc;
    // Port 0 lets the system choose a free port, which is read back below from local_endpoint.
    auto first = listen_on(ioc, "127.0.0.1", 0);
    ASSERT_TRUE(first.ok()) << first.error();
    auto& acceptor = first.value();
    ASSERT_TRUE(acceptor.is_open());
    const auto local = acceptor.local_endpoint();
    EXPECT_EQ(local.address().to_string(), "127.0.0.1");
    EXPECT_NE(local.port(), 0);
    // Without address reuse, a second bind to the same port must fail, and the end of this test
    // relies on that.
    EXPECT_FALSE(reuses_address(acceptor));
    EXPECT_FALSE(test::inherited_by_children(acceptor.native_handle()));
    EXPECT_TRUE(acceptor.non_blocking());

    auto second = listen_on(ioc, "127.0.0.1", local.port());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), system_text(boost::asio::error::address_in_use));
}

TEST(Listener, Ipv6ListenerIsOfItsFamilyAndNotInherited) {
    boost::asio::io_context ioc;
    auto listener = listen_on(ioc, "::1", 0);
    // A host without an IPv6 loopback skips this test instead of failing it.
    if (!listener.ok())
        GTEST_SKIP() << "no IPv6 loopback here: " << listener.error();
    const auto local = listener.value().local_endpoint();
    EXPECT_EQ(local.protocol(), boost::asio::ip::tcp::v6());
    EXPECT_EQ(local.address().to_string(), "::1");
    EXPECT_FALSE(reuses_address(listener.value()));
    EXPECT_FALSE(test::inherited_by_children(listener.value().native_handle()));
}

TEST(Listener, AddressThatIsNotLocalFails) {
    boost::asio::io_context ioc;
    // TEST-NET-1 is never assigned to a local interface.
    auto listener = listen_on(ioc, "192.0.2.1", 0);
    ASSERT_FALSE(listener.ok());
    // The system's own text for it, as a plain Asio bind meets it.
    boost::asio::ip::tcp::acceptor plain(ioc, boost::asio::ip::tcp::v4());
    boost::system::error_code expected;
    // The error_code overload of bind reports the failure in the code instead of throwing.
    plain.bind({boost::asio::ip::make_address("192.0.2.1"), 0}, expected);
    ASSERT_TRUE(expected);
    EXPECT_EQ(listener.error(), expected.message());
}

TEST(Banner, ShowsTheConfiguredAddress) {
    struct Case {
        Settings settings;
        const char* banner;
    };
    const Case cases[] = {
        {Settings{}, "tavik-relay listening on http://0.0.0.0:7345 (db: tavik-relay.db)\n"},
        {Settings{"127.0.0.1", 0, "x.db"},
         "tavik-relay listening on http://127.0.0.1:0 (db: x.db)\n"},
        {Settings{"::", 7345, "tavik-relay.db"},
         "tavik-relay listening on http://[::]:7345 (db: tavik-relay.db)\n"},
        {Settings{"::ffff:10.0.0.1", 80, ""},
         "tavik-relay listening on http://[::ffff:10.0.0.1]:80 (db: )\n"},
        {Settings{"::1", 65535, "/a b/(c).db"},
         "tavik-relay listening on http://[::1]:65535 (db: /a b/(c).db)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(banner_text(c.settings), c.banner);
}

}  // namespace
}  // namespace tavik
