#include "fatal_error.hpp"

int main() {
    tavik::set_thread_name("main");
    return 0;
}
