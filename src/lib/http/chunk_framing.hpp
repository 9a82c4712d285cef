// Bounds on the framing of a chunked body: the bytes that say where chunks begin and end and are
// never body. The parser holds a chunk header, or the last chunk with its trailer section, in the
// connection's buffer until it is whole, so without a bound a client could make one request hold
// as much memory as it cares to send. The next header is checked before the parser sees it, so a
// header that arrives whole in one read is held to the same bound as one that trickles in. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace tavik::http {

// A chunk header line: the chunk size with its extensions, without the line end.
inline constexpr std::size_t kMaxChunkHeaderBytes = 4 * 1024;
// The trailer fields after the last chunk, each with its line end.
inline constexpr std::size_t kMaxTrailerBytes = 8 * 1024;

enum class ChunkFraming { fits, header_too_long, trailer_too_long };

// The connection layer's text for a framing bound exceeded.
std::string_view framing_error_text(ChunkFraming framing);

// Checks the bytes at which the next chunk header begins (the rest of what has arrived follows
// them). `after_data`: a chunk's data came before, so its line end comes first. Answers `fits`
// also when the bytes end before the bound could be passed: the check is made again as more
// arrive.
ChunkFraming check_chunk_framing(std::string_view pending, bool after_data);

// Where the reading of a chunked body stands, kept beside the parser: the parser is the
// callback's caller for every chunk header it reads.
struct ChunkCursor {
    std::uint64_t data_left = 0;  // of the chunk being read; 0 while a header is due
    bool after_data = false;      // a chunk's data ended before the header that is due

    void operator()(std::uint64_t size, std::string_view, boost::system::error_code&) {
        data_left = size;
    }
    // After the parser took `used` bytes of chunk data.
    void took_data(std::size_t used) {
        data_left -= used;
        if (data_left == 0)
            after_data = true;
    }
};

}  // namespace tavik::http
