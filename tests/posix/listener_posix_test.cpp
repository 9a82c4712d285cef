// What a POSIX system shows of the listener beyond Asio: its socket options and descriptor
// flags, and the system's own texts for the failures.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "listener_support.hpp"

namespace tavik {
namespace {

using test::listen_on;

// Reads one integer socket option; the -1 start and the failed expectation make a getsockopt error
// show as -1 rather than as a plausible 0 or 1.
int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

// Port 0 lets the system pick a free port, and the second listener then asks for that same port.
TEST(ListenerPosix, OpensWithoutOptionsAndRefusesAPortInUse) {
    boost::asio::io_context ioc;
    auto first = listen_on(ioc, "127.0.0.1", 0);
    ASSERT_TRUE(first.ok()) << first.error();
    const int fd = first.value().native_handle();
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_ACCEPTCONN), 1);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_TYPE), SOCK_STREAM);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEPORT), 0);
    // The listening descriptor must not pass to a child across exec, and it must be non-blocking.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    // Neither socket has SO_REUSEADDR or SO_REUSEPORT set, so binding the taken port fails with
    // the system's own text for EADDRINUSE.
    auto second = listen_on(ioc, "127.0.0.1", first.value().local_endpoint().port());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Address already in use");
}

TEST(ListenerPosix, Ipv6ListenerIsOfItsFamily) {
    boost::asio::io_context ioc;
    auto listener = listen_on(ioc, "::1", 0);
    // Machines without a usable ::1 skip rather than fail.
    if (!listener.ok())
        GTEST_SKIP() << "no IPv6 loopback here: " << listener.error();
    const int fd = listener.value().native_handle();
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_DOMAIN), AF_INET6);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST(ListenerPosix, AddressThatIsNotLocalFails) {
    boost::asio::io_context ioc;
    // No local interface carries this address, so bind fails with the system's text for
    // EADDRNOTAVAIL.
    auto listener = listen_on(ioc, "192.0.2.1", 0);
    ASSERT_FALSE(listener.ok());
    EXPECT_EQ(listener.error(), "Cannot assign requested address");
}

}  // namespace
}  // namespace tavik
