// Making the listening socket's descriptor, the one system call Asio can't make for us: its
// open() leaves the descriptor inheritable by child processes. The caller owns the descriptor.
// Any thread may call it.
#pragma once

#include <system_error>

#include "result.hpp"

namespace tavik {

// A new TCP stream socket of `family` (AF_INET or AF_INET6), close-on-exec from the start.
Result<int, std::error_code> open_cloexec_stream_socket(int family);

}  // namespace tavik
