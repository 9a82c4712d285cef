#include "platform/stream_socket.hpp"

#include <winsock2.h>

namespace tavik::platform {

Result<NativeSocket, boost::system::error_code> open_uninheritable_stream_socket(int family) {
    // Asio has started Winsock by now: every file that includes it does so at static start-up.
    // Overlapped, because Asio drives the socket through an I/O completion port.
    const SOCKET socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return Err{
            boost::system::error_code(::WSAGetLastError(), boost::system::system_category())};
    return NativeSocket(socket);
}

void close_stream_socket(NativeSocket socket) {
    ::closesocket(socket);
}

}  // namespace tavik::platform
