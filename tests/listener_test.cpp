#include "listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace tavik {
namespace {

IpAddress address_of(std::string_view text) {
    auto address = parse_ip_address(text);
    EXPECT_TRUE(address.ok()) << text;
    return address.ok() ? address.value() : IpAddress{};
}

int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

TEST(Listener, OpensWithoutOptionsAndRefusesAPortInUse) {
    boost::asio::io_context ioc;
    auto first = open_listener(ioc.get_executor(), address_of("127.0.0.1"), 0);
    ASSERT_TRUE(first.ok()) << first.error();
    auto& acceptor = first.value();
    ASSERT_TRUE(acceptor.is_open());
    const int fd = acceptor.native_handle();

    const auto local = acceptor.local_endpoint();
    EXPECT_EQ(local.address().to_string(), "127.0.0.1");
    EXPECT_NE(local.port(), 0);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_ACCEPTCONN), 1);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_TYPE), SOCK_STREAM);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEPORT), 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    auto second = open_listener(ioc.get_executor(), address_of("127.0.0.1"), local.port());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Address already in use");
}

TEST(Listener, Ipv6ListenerIsOfItsFamily) {
    boost::asio::io_context ioc;
    auto listener = open_listener(ioc.get_executor(), address_of("::1"), 0);
    if (!listener.ok())
        GTEST_SKIP() << "no IPv6 loopback here: " << listener.error();
    const int fd = listener.value().native_handle();
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_DOMAIN), AF_INET6);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(listener.value().local_endpoint().address().to_string(), "::1");
}

TEST(Listener, AddressThatIsNotLocalFails) {
    boost::asio::io_context ioc;
    // TEST-NET-1 is never assigned to a local interface.
    auto listener = open_listener(ioc.get_executor(), address_of("192.0.2.1"), 0);
    ASSERT_FALSE(listener.ok());
    EXPECT_EQ(listener.error(), "Cannot assign requested address");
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
