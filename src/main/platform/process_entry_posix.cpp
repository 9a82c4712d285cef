/*
 * POSIX entry: main hands argv, as collected, to run_program.
 */
#include "platform/process_entry.hpp"

#include "command_line.hpp"

int main(int argc, char** argv) {
    return tavik::platform::run_program(tavik::collect_arguments(argc, argv));
}
