// Request bodies: blocks on either side of the page threshold hold what is written, keep their
// bytes where they are when the body moves, and carry them over when the body grows. Under
// AddressSanitizer the room past a body's bytes is unaddressable, heap and pages alike.
#include "request_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "address_marks.hpp"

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

// Room reserved on the heap, in pages, and in 2 MiB of pages (a huge page's worth); "head" leaves
// the first granule part-written, and the last append grows the block to twice its room.
TEST(RequestBody, RoomPastTheBytesStaysUnaddressableAsTheBodyGrows) {
#if !TAVIK_ADDRESS_SANITIZER
    GTEST_SKIP() << "needs AddressSanitizer";
#else
    for (std::size_t room : {std::size_t{100}, kPageBlockBytes, std::size_t{2} * 1024 * 1024}) {
        RequestBody body(std::string_view("head"));
        body.reserve(room);
        for (std::size_t more : {std::size_t{0}, room / 2, room}) {
            const std::string text = pattern(more);
            body.append(text.data(), text.size());
            char* bytes = body.data();
            EXPECT_EQ(__asan_region_is_poisoned(bytes, body.size()), nullptr)
                << room << "+" << more;
            EXPECT_TRUE(__asan_address_is_poisoned(bytes + body.size())) << room << "+" << more;
            EXPECT_TRUE(__asan_address_is_poisoned(bytes + body.capacity() - 1)) << room;
        }
        EXPECT_EQ(body.capacity(), 2 * room);
    }
#endif
}

TEST(RequestBodyDeathTest, ReadingPastTheBytesOfAPageBlockIsReported) {
#if !TAVIK_ADDRESS_SANITIZER
    GTEST_SKIP() << "needs AddressSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string text = pattern(kPageBlockBytes + 3);
    // With spare room, and filled to the end of its block as a body of declared length is:
    // then only the rest of its last page lies past it.
    RequestBody roomy;
    roomy.reserve(2 * kPageBlockBytes);
    roomy.append(text.data(), text.size());
    const RequestBody full(text);
    ASSERT_EQ(full.capacity(), full.size());
    const RequestBody* bodies[] = {&roomy, &full};
    for (const RequestBody* body : bodies) {
        const volatile char* bytes = body->data();
        EXPECT_DEATH(static_cast<void>(bytes[body->size()]), "use-after-poison");
    }
#endif
}

}  // namespace
}  // namespace tavik
