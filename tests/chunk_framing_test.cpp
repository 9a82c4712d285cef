// The bounds on a chunked body's framing, at their edges: a chunk header line and a trailer
// section of exactly the bound fit, one byte more does not, whether the bytes are all there or
// still arriving; and chunk data is never taken for framing.
#include "http/chunk_framing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::http {
namespace {

// A chunk header line of `bytes` bytes without its line end: a size, then one extension.
std::string header_line(std::size_t bytes, char size = '1') {
    std::string line(1, size);
    line += ";x=";
    line.append(bytes - line.size(), 'e');
    return line;
}

// Trailer fields of `bytes` bytes in all, each line with its line end.
std::string trailer_fields(std::size_t bytes) {
    std::string fields;
    while (fields.size() + 128 < bytes)
        fields += "x-t: " + std::string(57, 'v') + "\r\n";
    fields += "x-u: " + std::string(bytes - fields.size() - 7, 'v') + "\r\n";
    return fields;
}

TEST(ChunkFraming, BoundsAtTheirEdges) {
    const std::size_t line = kMaxChunkHeaderBytes;
    const std::size_t trailer = kMaxTrailerBytes;
    const std::string data(100000, 'd');  // no line end anywhere in it
    struct Case {
        const char* name;
        std::string pending;
        bool after_data;
        ChunkFraming expected;
    } cases[] = {
        {"short header", "8\r\n01234567", false, ChunkFraming::fits},
        {"nothing yet", "", false, ChunkFraming::fits},
        {"only the data's line end so far", "\r", true, ChunkFraming::fits},
        {"header at the bound", header_line(line) + "\r\n" + data, false, ChunkFraming::fits},
        {"header over the bound", header_line(line + 1) + "\r\n" + data, false,
         ChunkFraming::header_too_long},
        {"header over the bound after data", "\r\n" + header_line(line + 1) + "\r\n", true,
         ChunkFraming::header_too_long},
        {"header at the bound after data", "\r\n" + header_line(line) + "\r\n", true,
         ChunkFraming::fits},
        // Still arriving: the next byte may yet end the line.
        {"arriving header at the bound", header_line(line), false, ChunkFraming::fits},
        {"arriving header at the bound, its line end begun", header_line(line) + "\r", false,
         ChunkFraming::fits},
        {"arriving header past any line end", header_line(line + 2), false,
         ChunkFraming::header_too_long},
        {"arriving size of zeros", std::string(line + 2, '0'), false,
         ChunkFraming::header_too_long},
        {"last chunk, no trailer", "0\r\n\r\n", true, ChunkFraming::fits},
        {"last chunk, trailer at the bound", "\r\n0\r\n" + trailer_fields(trailer) + "\r\n", true,
         ChunkFraming::fits},
        {"last chunk, trailer over the bound", "\r\n0\r\n" + trailer_fields(trailer + 1) + "\r\n",
         true, ChunkFraming::trailer_too_long},
        {"zeros with an extension, trailer over the bound",
         "000;a=b\r\n" + trailer_fields(trailer + 1) + "\r\n", false,
         ChunkFraming::trailer_too_long},
        {"arriving trailer at the bound", "0\r\n" + trailer_fields(trailer), false,
         ChunkFraming::fits},
        {"arriving trailer without end", "0\r\nx-t: " + std::string(trailer + 8, 't'), false,
         ChunkFraming::trailer_too_long},
        // A size that merely starts with zero, and data after a header, are body.
        {"leading zero of a real size", "01\r\n" + data, false, ChunkFraming::fits},
        {"data after a header", "10\r\n" + data, false, ChunkFraming::fits},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_chunk_framing(c.pending, c.after_data), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tavik::http
