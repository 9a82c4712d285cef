#include "http/chunk_framing.hpp"

namespace tavik::http {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The last chunk's size is zero, written with as many zeros as the client likes.
bool is_last_chunk(std::string_view line) {
    const std::size_t digits_end = line.find_first_not_of('0');
    if (digits_end == 0)
        return false;
    return digits_end == std::string_view::npos || !is_hex_digit(line[digits_end]);
}

}  // namespace

std::string_view framing_error_text(ChunkFraming framing) {
    switch (framing) {
        case ChunkFraming::header_too_long:
            return "chunk header limit exceeded";
        case ChunkFraming::trailer_too_long:
            return "trailer limit exceeded";
        case ChunkFraming::fits:
            break;
    }
    return {};
}

ChunkFraming check_chunk_framing(std::string_view pending, bool after_data) {
    std::size_t at = 0;
    if (after_data) {
        if (pending.size() < 2)
            return ChunkFraming::fits;
        at = 2;  // the parser itself refuses anything there but a line end
    }
    // Only as far as the bound: past it, what is there no longer matters.
    const std::string_view line = pending.substr(at, kMaxChunkHeaderBytes + 2);
    const std::size_t line_end = line.find("\r\n");
    if (line_end == std::string_view::npos) {
        return line.size() == kMaxChunkHeaderBytes + 2 ? ChunkFraming::header_too_long
                                                       : ChunkFraming::fits;
    }
    if (!is_last_chunk(line.substr(0, line_end)))
        return ChunkFraming::fits;
    // From the last chunk's line end: the trailer fields, then an empty line.
    const std::string_view trailer = pending.substr(at + line_end, kMaxTrailerBytes + 4);
    if (trailer.find("\r\n\r\n") != std::string_view::npos)
        return ChunkFraming::fits;
    return trailer.size() == kMaxTrailerBytes + 4 ? ChunkFraming::trailer_too_long
                                                  : ChunkFraming::fits;
}

}  // namespace tavik::http
