/*
 * Opens a close-on-exec TCP socket: in one call where SOCK_CLOEXEC exists, else by setting the
 * flag just after.
 */
#include "stream_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tavik {

Result<int, std::error_code> open_cloexec_stream_socket(int family) {
#if defined(SOCK_CLOEXEC)
    // Atomic: no fork on another thread can slip between socket() and the flag.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return Err{std::error_code(errno, std::system_category())};
#else
    const int fd = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        return Err{std::error_code(errno, std::system_category())};
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        // errno is captured before close, which may overwrite it, and the descriptor is closed so
        // a failure leaks none.
        const std::error_code error(errno, std::system_category());
        ::close(fd);
        return Err{error};
    }
#endif
    return fd;
}

}  // namespace tavik
