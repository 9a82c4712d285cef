// Whether a child process started now would inherit a socket: the close-on-exec flag on POSIX,
// the handle's inheritance flag on Windows. Any thread.
#pragma once

#include "platform/stream_socket.hpp"

namespace tavik::test {

bool inherited_by_children(platform::NativeSocket socket);

}  // namespace tavik::test
