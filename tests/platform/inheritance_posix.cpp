/*
 * A descriptor passes across exec unless it carries FD_CLOEXEC.
 */
#include "inheritance.hpp"

#include <fcntl.h>

namespace tavik::test {

bool inherited_by_children(platform::NativeSocket socket) {
    return (::fcntl(socket, F_GETFD) & FD_CLOEXEC) == 0;
}

}  // namespace tavik::test
