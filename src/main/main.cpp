#include "fatal_error.hpp"
#include "platform/standard_streams.hpp"
#include "run_server.hpp"
#include "runtime.hpp"

int main(int argc, char** argv) {
    // Before anything is written: a reader that went away must not end the process.
    tavik::platform::prepare_standard_streams();
    // Named first, so that the main thread is thread 1 in fatal reports.
    tavik::set_thread_name("main");
    auto runtime = tavik::Runtime::build();
    if (!runtime)
        tavik::exit_fatal(tavik::fatal_message("Failed building the Runtime", runtime.error()));
    tavik::run_server(argc, argv, *runtime.value());
}
