#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace tavik::platform {

void prepare_standard_streams() {
    // Text mode would turn each "\n" of the banner and the reports into "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace tavik::platform
