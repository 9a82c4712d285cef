#include "fatal_error.hpp"
#include "platform/process_entry.hpp"
#include "platform/standard_streams.hpp"
#include "run_server.hpp"
#include "runtime.hpp"

int tavik::platform::run_program(std::vector<std::string> arguments) {
    // Before anything is written: a reader that went away must not end the process, and on
    // Windows "\n" must stay "\n".
    prepare_standard_streams();
    // Named first, so that the main thread is thread 1 in fatal reports.
    set_thread_name("main");
    auto runtime = Runtime::build();
    if (!runtime)
        exit_fatal(fatal_message("Failed building the Runtime", runtime.error()));
    run_server(std::move(arguments), *runtime.value());
}
