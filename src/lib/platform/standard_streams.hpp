// Putting the standard streams in the state the relay writes them in, once, first thing in main
// before any thread starts or any byte is written. What that takes differs per system; the
// relay's own writes then check their results and never depend on a signal.
#pragma once

namespace tavik::platform {

// A write to a stream whose reader has gone must fail as a value, not end the process (POSIX:
// SIGPIPE ignored). Every byte goes out as written (Windows: binary mode, so "\n" stays "\n").
void prepare_standard_streams();

}  // namespace tavik::platform
