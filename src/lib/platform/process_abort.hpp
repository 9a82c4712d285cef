// Ending the process at once and abnormally, with nothing more written: what running out of
// memory does once its line is out. Any thread; it never returns.
#pragma once

namespace tavik::platform {

// POSIX: std::abort, so the status is SIGABRT's. Windows: the status std::abort would give
// (3), without the C runtime's "abnormal program termination" text on standard error.
[[noreturn]] void abort_process();

}  // namespace tavik::platform
