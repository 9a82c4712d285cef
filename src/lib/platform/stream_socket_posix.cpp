/*
 * Opens a TCP socket marked close-on-exec, atomically through SOCK_CLOEXEC where the system
 * defines it, otherwise by fcntl right after socket().
 */
#include "platform/stream_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tavik::platform {
namespace {

// Must run before any other call that could change errno.
boost::system::error_code last_error() {
    return {errno, boost::system::system_category()};
}

}  // namespace

Result<NativeSocket, boost::system::error_code> open_uninheritable_stream_socket(int family) {
#if defined(SOCK_CLOEXEC)
    // Atomic: no fork on another thread can slip between socket() and the flag.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return Err{last_error()};
#else
    const int fd = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        return Err{last_error()};
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        // errno is taken before close, which may overwrite it.
        const auto error = last_error();
        ::close(fd);
        return Err{error};
    }
#endif
    // The descriptor converts to the Result's value side.
    return fd;
}

void close_stream_socket(NativeSocket socket) {
    ::close(socket);
}

}  // namespace tavik::platform
