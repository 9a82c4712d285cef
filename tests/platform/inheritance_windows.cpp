/*
 * Reads the socket handle's inheritance flag; a handle whose flags cannot be read counts as
 * inherited, so the test then fails.
 */
#include "inheritance.hpp"

#include <windows.h>
#include <winsock2.h>

namespace tavik::test {

bool inherited_by_children(platform::NativeSocket socket) {
    DWORD flags = 0;
    const SOCKET handle = socket;
    if (!::GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags))
        return true;  // unknown counts as the fault
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace tavik::test
