// Making the listening socket, the one system call Asio can't make for us: its open() leaves
// the socket inheritable by child processes. The caller owns the socket it gets and closes it
// with close_stream_socket until an acceptor takes it over. Any thread may call these.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "result.hpp"

namespace tavik::platform {

// A descriptor on POSIX, a SOCKET on Windows: whatever an acceptor can be assigned.
using NativeSocket = boost::asio::ip::tcp::acceptor::native_handle_type;

// A new TCP stream socket of `family` (AF_INET or AF_INET6) that no child process inherits:
// close-on-exec on POSIX, without handle inheritance (and overlapped, as Asio needs) on
// Windows, in both cases from the start. The error carries the system's own code, so its
// message is the system's description.
Result<NativeSocket, boost::system::error_code> open_uninheritable_stream_socket(int family);

void close_stream_socket(NativeSocket socket);

}  // namespace tavik::platform
