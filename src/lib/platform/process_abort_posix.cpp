/*
 * On POSIX, abnormal end is left entirely to std::abort.
 */
#include "platform/process_abort.hpp"

#include <cstdlib>

namespace tavik::platform {

void abort_process() {
    std::abort();
}

}  // namespace tavik::platform
