// Request bodies: blocks on either side of the page threshold hold what is written, keep their
// bytes where they are when the body moves, and carry them over when the body grows.
#include "request_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tavik {
namespace {

std::string pattern(std::size_t size) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 23);
    return text;
}

TEST(RequestBody, BlocksOnBothSidesOfThePageThresholdHoldTheirBytesThroughAMove) {
    for (std::size_t size : {std::size_t{1}, kPageBlockBytes - 1, kPageBlockBytes,
                             kPageBlockBytes + 1, std::size_t{4} * 1024 * 1024 + 3}) {
        const std::string text = pattern(size);
        RequestBody body(text);
        const char* bytes = body.data();
        RequestBody moved(std::move(body));
        EXPECT_EQ(moved.data(), bytes) << size;
        EXPECT_EQ(body.size(), 0u);
        RequestBody assigned(std::string_view("small, to be given back"));
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), bytes) << size;
        EXPECT_EQ(assigned.view(), text) << size;
    }
}

TEST(RequestBody, GrowingPastThePageThresholdKeepsTheBytes) {
    const std::string text = pattern(3 * kPageBlockBytes);
    RequestBody body;
    for (std::size_t at = 0; at < text.size(); at += 7777) {
        body.append(text.data() + at, std::min<std::size_t>(7777, text.size() - at));
        ASSERT_EQ(body.view(), std::string_view(text).substr(0, body.size()));
        ASSERT_GE(body.capacity(), body.size());
    }
    EXPECT_EQ(body.view(), text);
}

TEST(RequestBody, ReservedRoomKeepsTheBytesAndTakesNoMoreOnAppend) {
    RequestBody body(std::string_view("head"));
    body.reserve(2 * kPageBlockBytes);
    EXPECT_EQ(body.view(), "head");
    const char* bytes = body.data();
    const std::string rest = pattern(2 * kPageBlockBytes - 4);
    body.append(rest.data(), rest.size());
    EXPECT_EQ(body.data(), bytes);
    EXPECT_EQ(body.view(), "head" + rest);
    body.append(nullptr, 0);
    EXPECT_EQ(body.size(), 2 * kPageBlockBytes);
}

}  // namespace
}  // namespace tavik
