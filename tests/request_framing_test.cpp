// A request body is never read as a request. Every head below is followed by a complete, valid
// push; whenever the relay answers without having read the head's body to its framed end, or
// cannot trust that framing at all, the answer must be the only one on the connection, the
// connection must close, and the hidden push must never be committed.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "relay_server.hpp"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::change_json;
using test::kSpace;
using test::post_sync;
using test::RawClient;
using test::RelayServer;
using test::sync_body;

const std::string kHidden =
    post_sync(sync_body(kSpace, "hidden", 0, change_json("smuggled", 1, "hidden")));

std::string chunked(std::string_view bytes) {
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
    return size_line + std::string(bytes) + "\r\n0\r\n\r\n";
}

// `head` without its blank line, then a body of exactly `body`'s bytes announced by length.
std::string with_length(std::string_view head, std::string_view body) {
    return std::string(head) + "content-length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

RelayLimits small_body_limits() {
    RelayLimits limits = kRelayLimits;
    limits.max_body_bytes = 1024;
    return limits;
}

TEST(RequestFraming, BytesAfterAnUnreadOrUntrustedBodyAreNeverAnswered) {
    RelayServer relay(500ms, small_body_limits());
    const std::string json = "content-type: application/json\r\n";
    const std::string over_limit = std::string(1025, ' ') + kHidden;
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        bool saturated = false;  // every admission permit taken while it is sent
        bool head_only = false;
    } cases[] = {
        // Transfer codings that do not end in exactly one final chunked give no length.
        {"gzip on health", "POST /v1/health HTTP/1.1\r\ntransfer-encoding: gzip\r\n\r\n" + kHidden,
         400},
        {"gzip on sync",
         "POST /v1/sync HTTP/1.1\r\n" + json + "transfer-encoding: gzip\r\n\r\n" + kHidden, 400},
        {"identity on an unknown path",
         "GET /nothing HTTP/1.1\r\ntransfer-encoding: identity\r\n\r\n" + kHidden, 400},
        {"xchunked",
         "POST /v1/sync HTTP/1.1\r\n" + json + "transfer-encoding: xchunked\r\n\r\n" + kHidden,
         400},
        {"chunked twice in one field",
         "POST /v1/sync HTTP/1.1\r\n" + json + "transfer-encoding: chunked, chunked\r\n\r\n" +
             chunked(kHidden),
         400},
        {"chunked not last",
         "POST /v1/sync HTTP/1.1\r\n" + json + "transfer-encoding: chunked, gzip\r\n\r\n" +
             chunked(kHidden),
         400},
        {"chunked on two lines",
         "POST /v1/sync HTTP/1.1\r\n" + json +
             "transfer-encoding: chunked\r\ntransfer-encoding: chunked\r\n\r\n" + chunked(kHidden),
         400},
        {"chunked with a parameter",
         "POST /v1/sync HTTP/1.1\r\n" + json + "transfer-encoding: chunked;x=1\r\n\r\n" +
             chunked(kHidden),
         400},
        {"empty coding list", "POST /v1/health HTTP/1.1\r\ntransfer-encoding: ,\r\n\r\n" + kHidden,
         400},
        {"gzip beside a length",
         "POST /v1/health HTTP/1.1\r\ntransfer-encoding: gzip\r\ncontent-length: 0\r\n\r\n" +
             kHidden,
         400},
        {"gzip while saturated",
         "POST /v1/sync HTTP/1.1\r\n" + json + "transfer-encoding: gzip\r\n\r\n" + kHidden, 400,
         true},
        // HTTP/1.0 knows no transfer coding: such framing is faulty.
        {"HTTP/1.0 chunked",
         "POST /v1/sync HTTP/1.0\r\n" + json + "transfer-encoding: chunked\r\n\r\n" +
             chunked(kHidden),
         400},
        {"HTTP/1.0 chunked keep-alive",
         "GET /v1/health HTTP/1.0\r\nconnection: keep-alive\r\ntransfer-encoding: chunked\r\n\r\n" +
             chunked(kHidden),
         400},
        // Answers given without reading a body that has a trustworthy length.
        {"405 on health", with_length("POST /v1/health HTTP/1.1\r\n", kHidden), 405},
        {"405 on sync", with_length("GET /v1/sync HTTP/1.1\r\n", kHidden), 405},
        {"404", with_length("POST /nothing HTTP/1.1\r\n", kHidden), 404},
        {"404 chunked",
         "POST /nothing HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n" + chunked(kHidden), 404},
        {"503", with_length("POST /v1/sync HTTP/1.1\r\n" + json, kHidden), 503, true},
        {"415", with_length("POST /v1/sync HTTP/1.1\r\ncontent-type: text/plain\r\n", kHidden),
         415},
        {"413 by length", with_length("POST /v1/sync HTTP/1.1\r\n" + json, over_limit), 413},
        {"413 by chunk",
         "POST /v1/sync HTTP/1.1\r\n" + json + "transfer-encoding: chunked\r\n\r\n" +
             chunked(over_limit),
         413},
        {"408 while the body is awaited",
         "POST /v1/sync HTTP/1.1\r\n" + json +
             "content-length: " + std::to_string(kHidden.size() + 100) + "\r\n\r\n" + kHidden,
         408},
        {"a handler that ignores its body", with_length("GET /v1/health HTTP/1.1\r\n", kHidden),
         200},
        {"HEAD with a body", with_length("HEAD /v1/health HTTP/1.1\r\n", kHidden), 200, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AdmissionPermit> held;
        if (c.saturated) {
            while (auto permit = relay.state().admission->try_acquire())
                held.push_back(std::move(*permit));
        }
        RawClient client(relay.port());
        client.send(c.bytes);
        const auto response = client.read_response(c.head_only);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(response->body, "");
        }
        EXPECT_EQ(response->header("connection"), "close");
        EXPECT_TRUE(client.closed_by_peer());
        EXPECT_EQ(client.pending(), "");
    }
    const auto pull = relay.exchange(post_sync(sync_body(kSpace, "observer", 0)));
    EXPECT_EQ(pull.body, "{\"cursor\":0,\"changes\":[],\"hasMore\":false}");
}

// The framing that stays trusted: one final chunked, in any letter case, keeps the connection
// for the request behind it.
TEST(RequestFraming, SoundChunkedFramingKeepsTheConnection) {
    RelayServer relay;
    const std::string body = sync_body(kSpace, "d", 0);
    for (const char* coding : {"chunked", "CHUNKED", " chunked ", ", chunked"}) {
        SCOPED_TRACE(coding);
        RawClient client(relay.port());
        client.send(std::string("POST /v1/sync HTTP/1.1\r\ncontent-type: application/json\r\n") +
                    "transfer-encoding: " + coding + "\r\n\r\n" + chunked(body) +
                    "GET /v1/health HTTP/1.1\r\n\r\n");
        auto first = client.read_response();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 200);
        EXPECT_FALSE(first->header("connection"));
        auto second = client.read_response();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->body, "ok");
    }
}

}  // namespace
}  // namespace tavik
