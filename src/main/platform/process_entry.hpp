// The system's entry point differs: POSIX calls main with the arguments as bytes, Windows calls
// wmain with them as UTF-16 text. Each system's entry (process_entry_posix.cpp or
// process_entry_windows.cpp, linked into the executable only) hands them on as UTF-8 strings,
// program name first, without checking them: the command line reader refuses what is not
// valid Unicode. Runs on the main thread, once.
#pragma once

#include <string>
#include <vector>

namespace tavik::platform {

// The program itself, defined by the executable. Its result is the process's exit status.
int run_program(std::vector<std::string> arguments);

}  // namespace tavik::platform
