// The HTTP layer on its own, through a small router of test handlers: wire format, persistent
// connections, body reading and its limits, malformed input, and failures that must end only
// their own connection.
#include <gtest/gtest.h>

#include <stdexcept>

#include "http/json_body.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "http_client.hpp"
#include "test_server.hpp"

namespace tavik {
namespace {

using test::RawClient;
using test::TestServer;
namespace asio = boost::asio;

// Handler for GET /ok; its two-byte body "ok" is why AnswerHeadIsExact expects content-length: 2.
asio::awaitable<http::Response> answer_ok(http::Request&) {
    co_return http::Response::with_body(200, http::kPlainText, "ok");
}

// Handler for POST /echo: read_json_body applies the router's body limit and the JSON content-type
// check, and any failure is returned as the response itself (the 413, 415 and 400 cases below);
// otherwise the body text is sent back unchanged.
asio::awaitable<http::Response> echo_json(http::Request& request) {
    auto body = co_await http::read_json_body(request);
    if (!body)
        co_return std::move(body).error();
    co_return http::Response::with_body(200, "application/json", std::string(body.value().view()));
}

// Throws before any response exists, so HandlerFailureEndsOnlyItsConnection can see the server
// drop just this connection and report the message; the co_return after the throw is what makes
// this function a coroutine at all.
asio::awaitable<http::Response> fail(http::Request&) {
    throw std::runtime_error("handler failed on purpose");
    co_return http::Response::empty(200);
}

// Builds the one router every fixture serves; body_limit(16) is the byte cap the body tests probe,
// with 16-byte bodies accepted and 17-byte bodies refused. The router ends up behind a shared_ptr
// to const, so the server only reads it.
std::shared_ptr<const http::Router> test_router() {
    http::Router router;
    router.route("/ok", http::MethodRouter().get(answer_ok));
    router.route("/echo", http::MethodRouter().post(echo_json));
    router.route("/fail", http::MethodRouter().get(fail));
    router.body_limit(16);
    return std::make_shared<const http::Router>(std::move(router));
}

// Each test gets a fresh server on test_router() and opens its own RawClient connections to
// server_.port().
class HttpServerTest : public ::testing::Test {
  protected:
    TestServer server_{test_router()};
};

// http_date takes seconds since the Unix epoch; 0 must give the epoch itself in the fixed-width
// form used for the date header.
TEST(HttpDate, FormatsImfFixdate) {
    EXPECT_EQ(http::http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http::http_date(1797362723), "Tue, 15 Dec 2026 19:25:23 GMT");
}

TEST(JsonContentType, TableOfMediaTypes) {
    struct Case {
        const char* value;
        bool json;
    } cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=utf-8", true},
        {"APPLICATION/JSON", true},
        {"application/vnd.api+json", true},
        {"application/json+xml", true},
        {"application/json; charset=\"utf-8\"", true},
        {"text/json", false},
        {"application/x-json", false},
        {"application/jsonx", false},
        {"application/", false},
        {"application/json;", false},
        {"application/json; charset", false},
        {"application/json\x01", false},
        {"application /json", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::is_json_content_type(c.value), c.json) << c.value;
    }
}

// The head is compared only up to "date: " because the date value follows the clock; header_names
// then shows date is the last header and nothing else is sent.
TEST_F(HttpServerTest, AnswerHeadIsExact) {
    RawClient client(server_.port());
    client.send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->head.substr(0, response->head.find("date: ")),
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\n"
              "content-length: 2\r\n");
    EXPECT_EQ(response->header_names(),
              (std::vector<std::string>{"content-type", "content-length", "date"}));
    EXPECT_EQ(response->body, "ok");
}

// Both requests go out in one send, so the server must parse the second from bytes left over after
// the first, and the query string must not stop /ok from matching. The same connection then takes
// a third request, whose 404 carries no content-type.
TEST_F(HttpServerTest, PersistentAndPipelinedRequests) {
    RawClient client(server_.port());
    client.send("GET /ok HTTP/1.1\r\n\r\nGET /ok?x=1 HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 2; ++i) {
        auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "ok");
    }
    client.send("GET /nothing HTTP/1.1\r\n\r\n");
    auto missing = client.read_response();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->header_names(), (std::vector<std::string>{"content-length", "date"}));
}

// HTTP/1.0 closes by default: the first request opts into keep-alive and the answer echoes it,
// while the second has no Connection header, so the answer says close and the server then ends the
// connection.
TEST_F(HttpServerTest, Http10KeepAliveIsAnswered) {
    RawClient client(server_.port());
    client.send("GET /ok HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header("connection"), "keep-alive");
    client.send("GET /ok HTTP/1.0\r\n\r\n");
    response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header("connection"), "close");
    EXPECT_TRUE(client.closed_by_peer());
}

// Each case gets its own connection because refusals end it. With the limit at 16, bodies of
// exactly 16 bytes are echoed whether sent by length or in chunks, chunks of 8 and 9 bytes (17 in
// all) are refused like a declared 17, and text/plain gets 415 even though "{}" is valid JSON.
TEST_F(HttpServerTest, BodyWithinAndOverTheLimit) {
    struct Case {
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"POST /echo HTTP/1.1\r\ncontent-type: application/json\r\ncontent-length: 16\r\n\r\n"
         "0123456789abcdef",
         200, "0123456789abcdef"},
        {"POST /echo HTTP/1.1\r\ncontent-type: application/json\r\ncontent-length: 17\r\n\r\n"
         "0123456789abcdefg",
         413, "Failed to buffer the request body: length limit exceeded"},
        {"POST /echo HTTP/1.1\r\ncontent-type: application/json\r\n"
         "transfer-encoding: chunked\r\n\r\n8\r\n01234567\r\n8\r\n89abcdef\r\n0\r\n\r\n",
         200, "0123456789abcdef"},
        {"POST /echo HTTP/1.1\r\ncontent-type: application/json\r\n"
         "transfer-encoding: chunked\r\n\r\n8\r\n01234567\r\n9\r\n89abcdefg\r\n0\r\n\r\n",
         413, "Failed to buffer the request body: length limit exceeded"},
        {"POST /echo HTTP/1.1\r\ncontent-type: text/plain\r\ncontent-length: 2\r\n\r\n{}", 415,
         "Expected request with `Content-Type: application/json`"},
    };
    for (const Case& c : cases) {
        RawClient client(server_.port());
        client.send(c.request);
        auto response = client.read_response();
        ASSERT_TRUE(response) << c.request;
        EXPECT_EQ(response->status, c.status) << c.request;
        EXPECT_EQ(response->body, c.body) << c.request;
        // Every refused case must carry connection: close and be followed by the server closing
        // the socket.
        if (c.status != 200) {
            EXPECT_EQ(response->header("connection"), "close");
            EXPECT_TRUE(client.closed_by_peer());
        }
    }
}

// Closing the send side after 2 of the 10 announced bytes ends the body early; the answer is 400,
// and rfind at position 0 checks only that the body starts with the buffering prefix.
TEST_F(HttpServerTest, BodyCutOffGivesBufferingError) {
    RawClient client(server_.port());
    client.send(
        "POST /echo HTTP/1.1\r\ncontent-type: application/json\r\ncontent-length: 10\r\n\r\n"
        "{}");
    client.socket().shutdown(asio::ip::tcp::socket::shutdown_send);
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->body.rfind("Failed to buffer the request body: ", 0), 0u) << response->body;
}

// The limit (16 here) is applied to the bytes as they arrive: a body announced one byte over it
// is refused only once that byte is in, and one that ends early is a cut-off body.
TEST_F(HttpServerTest, BodyLimitCountsArrivedBytes) {
    const std::string head = "POST /echo HTTP/1.1\r\ncontent-type: application/json\r\n";
    struct Case {
        const char* name;
        std::string first;  // all but the byte that crosses the limit
        std::string last;
    } cases[] = {
        {"declared length", head + "content-length: 17\r\n\r\n0123456789abcdef", "g"},
        {"chunk size", head + "transfer-encoding: chunked\r\n\r\n11\r\n0123456789abcdef",
         "g\r\n0\r\n\r\n"},
        {"second chunk", head + "transfer-encoding: chunked\r\n\r\n8\r\n01234567\r\n9\r\n89abcdef",
         "g\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RawClient client(server_.port());
            client.send(c.first);
            // The 300 ms read must time out: with 16 bytes in, the limit is not yet crossed, so
            // the server is still waiting. In the chunk-size case the size line is hex 11, that is
            // 17 bytes, and it is not refused on the size alone.
            EXPECT_FALSE(client.read_response(false, std::chrono::milliseconds(300)));
            client.send(c.last);
            auto response = client.read_response();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 413);
            EXPECT_EQ(response->body, "Failed to buffer the request body: length limit exceeded");
            EXPECT_TRUE(client.closed_by_peer());
        }
        {
            RawClient client(server_.port());
            client.send(c.first);
            EXPECT_FALSE(client.read_response(false, std::chrono::milliseconds(300)));
            // Ending the send side instead of sending the crossing byte turns the same prefix into
            // a cut-off body: 400 "partial message" rather than 413.
            client.socket().shutdown(asio::ip::tcp::socket::shutdown_send);
            auto response = client.read_response();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 400);
            EXPECT_EQ(response->body, "Failed to buffer the request body: partial message");
        }
    }
}

// A large declared length reserves nothing it has not been sent.
TEST_F(HttpServerTest, HugeDeclaredLengthIsNotAllocated) {
    // The 17 bytes sent cross the 16-byte limit, so the answer is 413 without the announced body
    // ever arriving.
    RawClient client(server_.port());
    client.send(
        "POST /echo HTTP/1.1\r\ncontent-type: application/json\r\n"
        "content-length: 9000000000000000000\r\n\r\n0123456789abcdefg");
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
}

TEST_F(HttpServerTest, ContinueOnlyForHttp11) {
    // The head starts with a space so it can follow "POST /echo" directly; on HTTP/1.1 with
    // expect: 100-continue the server sends a bare interim 100 head before the body is sent, then
    // the normal answer.
    const std::string head =
        " HTTP/1.1\r\ncontent-type: application/json\r\nexpect: 100-continue\r\n"
        "content-length: 2\r\n\r\n";
    {
        RawClient client(server_.port());
        client.send("POST /echo" + head);
        auto interim = client.read_response();
        ASSERT_TRUE(interim);
        EXPECT_EQ(interim->head, "HTTP/1.1 100 Continue\r\n\r\n");
        client.send("{}");
        auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "{}");
    }
    {
        RawClient client(server_.port());
        std::string http10 = "POST /echo" + head;
        // The first "1.1" in the request is the version token, so one replace makes it HTTP/1.0;
        // the server must then send nothing (pending stays empty after the 300 ms wait) until the
        // body arrives.
        http10.replace(http10.find("1.1"), 3, "1.0");
        client.send(http10);
        EXPECT_FALSE(client.read_response(false, std::chrono::milliseconds(300)));
        EXPECT_EQ(client.pending(), "");
        client.send("{}");
        auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, "{}");
    }
}

// Status 0 marks the HTTP/2 preface, which is closed with no bytes sent; the other heads get an
// empty-bodied 400, or 431 for a 20000-byte header field, and then the connection closes.
TEST_F(HttpServerTest, MalformedHeadsEndTheConnection) {
    struct Case {
        std::string bytes;
        int status;  // 0: closed without an answer
    } cases[] = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET /ok HTTP/1.1\r\nbad header\r\n\r\n", 400},
        {"GET /ok HTTP/1.1\r\nx: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 0},
    };
    for (const Case& c : cases) {
        RawClient client(server_.port());
        client.send(c.bytes);
        if (c.status == 0) {
            EXPECT_TRUE(client.closed_by_peer());
            EXPECT_EQ(client.pending(), "");
            continue;
        }
        auto response = client.read_response();
        ASSERT_TRUE(response) << c.bytes.substr(0, 40);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, "");
        EXPECT_TRUE(client.closed_by_peer());
    }
}

// stderr is captured around the failing request so the thrown message can be found in the server's
// report; a second connection then shows the server still answers after the failure.
TEST_F(HttpServerTest, HandlerFailureEndsOnlyItsConnection) {
    ::testing::internal::CaptureStderr();
    RawClient failing(server_.port());
    failing.send("GET /fail HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(failing.closed_by_peer());
    EXPECT_EQ(failing.pending(), "");
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("handler failed on purpose\n"), std::string::npos) << report;

    RawClient other(server_.port());
    other.send("GET /ok HTTP/1.1\r\n\r\n");
    auto response = other.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

}  // namespace
}  // namespace tavik
