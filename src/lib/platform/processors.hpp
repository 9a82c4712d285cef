// How many processors this process may run on, which sizes the runtime's worker pool. Asked
// once while the runtime is built; any thread may call it.
#pragma once

#include <cstddef>

namespace tavik::platform {

// The processors the process may be scheduled on (its affinity), lowered to a container's CPU
// quota where one is set; at least 1.
std::size_t usable_processor_count();

}  // namespace tavik::platform
