// The body of the executable: command line, database, state and routes, listener, banner, then
// serving for ever. Runs on the main thread, which after start-up only accepts connections.
#pragma once

#include <string>
#include <vector>

#include "runtime.hpp"

namespace tavik {

// `arguments` are the process's, program name first, as UTF-8 text or what passes for it.
// Never returns: it serves until the process is killed, or ends the process with exit status 2
// (command-line error) or 101 (fatal start-up failure).
[[noreturn]] void run_server(std::vector<std::string> arguments, Runtime& runtime);

}  // namespace tavik
