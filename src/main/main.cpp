#include "fatal_error.hpp"
#include "run_server.hpp"
#include "runtime.hpp"

int main(int argc, char** argv) {
    // Named first, so that the main thread is thread 1 in fatal reports.
    tavik::set_thread_name("main");
    auto runtime = tavik::Runtime::build();
    if (!runtime)
        tavik::exit_fatal(tavik::fatal_message("Failed building the Runtime", runtime.error()));
    tavik::run_server(argc, argv, *runtime.value());
}
