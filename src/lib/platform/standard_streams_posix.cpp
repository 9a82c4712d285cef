#include "platform/standard_streams.hpp"

#include <signal.h>

namespace tavik::platform {

void prepare_standard_streams() {
    // Ignored, not handled: a write to a pipe or socket without a reader then fails with EPIPE,
    // which the writer sees, instead of killing the process. Sockets and standard streams alike.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace tavik::platform
