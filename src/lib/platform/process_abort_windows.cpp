#include "platform/process_abort.hpp"

#include <windows.h>

namespace tavik::platform {

void abort_process() {
    // Not std::abort: the C runtime's would add its own text after ours.
    ::TerminateProcess(::GetCurrentProcess(), 3);
    // TerminateProcess on the calling process does not return; should it ever, end anyway.
    ::ExitProcess(3);
}

}  // namespace tavik::platform
