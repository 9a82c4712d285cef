// The route table as clients meet it: health, the wrong-method and unknown-path answers, HEAD,
// and persistent connections, against the relay's own router.
#include <gtest/gtest.h>

#include "relay_server.hpp"

namespace tavik {
namespace {

using test::RawClient;
using test::RelayServer;

// Each test gets its own RelayServer, so its database starts empty.
class RoutesTest : public ::testing::Test {
  protected:
    RelayServer relay_;
};

TEST_F(RoutesTest, RouteTable) {
    struct Case {
        const char* request_line;
        int status;
        const char* allow;  // nullptr: no allow header
        const char* body;
    } cases[] = {
        {"GET /v1/health HTTP/1.1", 200, nullptr, "ok"},
        {"GET /v1/health?probe=1&x HTTP/1.1", 200, nullptr, "ok"},
        {"POST /v1/health HTTP/1.1", 405, "GET,HEAD", ""},
        {"OPTIONS /v1/health HTTP/1.1", 405, "GET,HEAD", ""},
        {"PUT /v1/health HTTP/1.1", 405, "GET,HEAD", ""},
        {"get /v1/health HTTP/1.1", 405, "GET,HEAD", ""},
        {"GET /v1/sync HTTP/1.1", 405, "POST", ""},
        {"HEAD /v1/sync HTTP/1.1", 405, "POST", ""},
        {"OPTIONS /v1/sync HTTP/1.1", 405, "POST", ""},
        {"DELETE /v1/sync?x=1 HTTP/1.1", 405, "POST", ""},
        {"GET /v1/health/ HTTP/1.1", 404, nullptr, ""},
        {"POST /v1/sync/ HTTP/1.1", 404, nullptr, ""},
        {"GET /V1/health HTTP/1.1", 404, nullptr, ""},
        {"POST /v1/Sync HTTP/1.1", 404, nullptr, ""},
        {"GET / HTTP/1.1", 404, nullptr, ""},
        {"POST / HTTP/1.1", 404, nullptr, ""},
        {"GET //v1/health HTTP/1.1", 404, nullptr, ""},
        {"GET /v1/%68ealth HTTP/1.1", 404, nullptr, ""},
        // Absolute-form targets route by their path; other forms keep their answers.
        {"GET http://127.0.0.1:7345/v1/health HTTP/1.1", 200, nullptr, "ok"},
        {"GET HTTP://relay/v1/health?probe=1 HTTP/1.1", 200, nullptr, "ok"},
        {"POST http://relay/v1/health HTTP/1.1", 405, "GET,HEAD", ""},
        {"GET http://[::1]:7345/v1/sync HTTP/1.1", 405, "POST", ""},
        {"GET http://relay/v1/health/ HTTP/1.1", 404, nullptr, ""},
        {"GET http://relay HTTP/1.1", 404, nullptr, ""},
        {"GET http://relay?v1/health HTTP/1.1", 404, nullptr, ""},
        {"GET http:///v1/health HTTP/1.1", 404, nullptr, ""},
        {"GET https://relay/v1/health HTTP/1.1", 404, nullptr, ""},
        {"GET ftp://relay/v1/health HTTP/1.1", 404, nullptr, ""},
        {"GET relay/v1/health HTTP/1.1", 404, nullptr, ""},
        {"CONNECT 127.0.0.1:7345 HTTP/1.1", 404, nullptr, ""},
        {"OPTIONS * HTTP/1.1", 404, nullptr, ""},
    };
    // Every case goes over its own connection through exchange, with a host header added after the
    // request line.
    for (const Case& c : cases) {
        const auto response = relay_.exchange(std::string(c.request_line) + "\r\nhost: r\r\n\r\n");
        SCOPED_TRACE(c.request_line);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        // A null allow in the case means the header must be absent, so it is compared against an
        // empty optional.
        EXPECT_EQ(response.header("allow"),
                  c.allow ? std::optional<std::string>(c.allow) : std::nullopt);
        // Only successful answers carry a content-type; every error answer in the table has an
        // empty body.
        if (c.status != 200) {
            EXPECT_FALSE(response.header("content-type"));
        }
        EXPECT_TRUE(response.header("date"));
        // content-length must match the expected body, so error answers declare 0 and health
        // declares 2.
        EXPECT_EQ(response.header("content-length"), std::to_string(std::strlen(c.body)));
    }
}

TEST_F(RoutesTest, SyncWithAnAbsoluteTarget) {
    const std::string push = test::post_sync(
        test::sync_body(test::kSpace, "phone", 0, test::change_json("a", 1, "phone")));
    // Keeps everything from " HTTP/1.1" onward, so only the request target changes to the absolute
    // form; the headers and the body stay those post_sync wrote.
    const auto pushed =
        relay_.exchange("POST http://127.0.0.1:7345/v1/sync" + push.substr(push.find(" HTTP/1.1")));
    // Pushing one change from cursor 0 moves the cursor to 1, and the answer must list no changes.
    EXPECT_EQ(pushed.status, 200);
    EXPECT_EQ(pushed.body, "{\"cursor\":1,\"changes\":[],\"hasMore\":false}");
}

TEST_F(RoutesTest, HealthAnswerBytes) {
    const auto response = relay_.exchange("GET /v1/health HTTP/1.1\r\nhost: r\r\n\r\n");
    // The head is compared only up to the date header, whose value changes with the clock. This
    // also fixes the order: status line, then content-type, then content-length.
    EXPECT_EQ(response.head.substr(0, response.head.find("date: ")),
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\n"
              "content-length: 2\r\n");
    EXPECT_EQ(response.body, "ok");
}

TEST_F(RoutesTest, HeadOnHealthHasHeadersWithoutBody) {
    RawClient client(relay_.port());
    client.send("HEAD /v1/health HTTP/1.1\r\n\r\nGET /v1/health HTTP/1.1\r\n\r\n");
    // head_only makes the client stop after the headers, because a HEAD answer carries no body
    // even though it declares content-length 2.
    const auto head = client.read_response(/*head_only=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), "2");
    EXPECT_EQ(head->header("content-type"), "text/plain; charset=utf-8");
    // The next answer starts right after the head: no body bytes came in between.
    const auto get = client.read_response();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->body, "ok");
}

TEST_F(RoutesTest, PersistentConnectionServesRequestsInTurn) {
    RawClient client(relay_.port());
    // Even turns ask for /nope and get 404; odd turns ask for health and get 200. No connection
    // header on any of them means the connection stays open for the next request.
    for (int i = 0; i < 5; ++i) {
        client.send(i % 2 ? "GET /v1/health HTTP/1.1\r\n\r\n" : "GET /nope HTTP/1.1\r\n\r\n");
        const auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, i % 2 ? 200 : 404);
        EXPECT_FALSE(response->header("connection"));
    }
    // A sync request after the health checks shows that the connection also survives a request
    // that carries a body.
    client.send(test::post_sync(test::sync_body(test::kSpace, "d", 0)));
    const auto sync = client.read_response();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->status, 200);
    client.send("GET /v1/health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_response()->status, 200);
}

}  // namespace
}  // namespace tavik
