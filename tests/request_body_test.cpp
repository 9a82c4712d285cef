// Request bodies: blocks on either side of the page threshold hold what is written, keep their
// bytes where they are when the body moves, and carry them over when the body grows.
#include "request_body.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace tavik {
namespace {

void fill(RequestBody& body, std::size_t from) {
    for (std::size_t i = from; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 23);
}

bool holds_pattern(const RequestBody& body) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != static_cast<char>('a' + i % 23))
            return false;
    }
    return true;
}

TEST(RequestBody, BlocksOnBothSidesOfThePageThresholdHoldTheirBytesThroughAMove) {
    for (std::size_t size : {std::size_t{1}, kPageBlockBytes - 1, kPageBlockBytes,
                             kPageBlockBytes + 1, std::size_t{4} * 1024 * 1024 + 3}) {
        RequestBody body(size);
        fill(body, 0);
        const char* bytes = body.data();
        RequestBody moved(std::move(body));
        EXPECT_EQ(moved.data(), bytes) << size;
        RequestBody assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), bytes) << size;
        EXPECT_TRUE(holds_pattern(assigned)) << size;
    }
}

TEST(RequestBody, GrowingPastThePageThresholdKeepsTheBytes) {
    RequestBody body;
    for (std::size_t size = 1000; size < 3 * kPageBlockBytes; size += 7777) {
        const std::size_t before = body.size();
        body.resize(size);
        fill(body, before);
        ASSERT_TRUE(holds_pattern(body)) << size;
    }
    body.resize(10);
    body.shrink_to_fit();
    EXPECT_TRUE(holds_pattern(body));
}

TEST(RequestBody, CopiesFromText) {
    const std::string_view text = "{\"space\":\"a\"}";
    const RequestBody body(text.begin(), text.end());
    EXPECT_EQ(std::string_view(body.data(), body.size()), text);
}

}  // namespace
}  // namespace tavik
