// POST /v1/sync end to end through the relay's router: the content-type test, the body limit,
// the framework's rejections, and the handler's checks in their order.
#include <gtest/gtest.h>

#include <system_error>
#include "relay_server.hpp"

#include "sqlite3.h"
#include "sync_endpoint.hpp"

namespace tavik {
namespace {

using test::change_json;
using test::kSpace;
using test::post_sync;
using test::RawClient;
using test::RelayServer;
using test::sync_body;

// Each test gets a fresh fixture and so a fresh RelayServer. That is why a test can expect an
// empty store and cursor 0 without cleaning up after the others.
class SyncEndpointTest : public ::testing::Test {
  protected:
    // Pulls the whole space as a device that pushed nothing.
    std::string pull_all(std::string_view space = kSpace) {
        // Since 0 and no changes ask for every row of the space from the start. Only the body is
        // kept, so callers compare the page JSON alone. Rows pushed under any other device id come
        // back to "observer".
        return relay_.exchange(post_sync(sync_body(space, "observer", 0))).body;
    }

    RelayServer relay_;
};

// A valid request of exactly `size` bytes, padded by an unknown member.
std::string request_of_size(std::size_t size) {
    // Builds the JSON up to the opening quote of the padding string. The padding then brings the
    // total to exactly `size`: head, then size - head.size() - 2 'x' bytes, then the two closing
    // bytes `"}`. `size` must be at least head.size() + 2, or the unsigned subtraction wraps. The
    // relay accepts the unknown "pad" member, so only the length decides the outcome.
    const std::string head =
        "{\"space\":\"" + kSpace + "\",\"deviceId\":\"d\",\"since\":0,\"pad\":\"";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// The table shows the rule. Letter case and parameters after ';' don't matter, and subtypes ending
// in "+json" or starting with "json+" count as JSON. Other types, near names such as "x-json" or
// "jsonx", and a missing header all get 415.
TEST_F(SyncEndpointTest, ContentTypes) {
    struct Case {
        const char* content_type;  // "" : no header
        int status;
    } cases[] = {
        {"application/json", 200},
        {"application/json; charset=utf-8", 200},
        {"APPLICATION/JSON", 200},
        {"application/vnd.api+json", 200},
        {"application/json+xml", 200},
        {"text/json", 415},
        {"application/x-json", 415},
        {"application/jsonx", 415},
        {"", 415},
    };
    // One body serves every case. It pushes no changes, so the store stays empty and each accepted
    // case gets the same empty page.
    const std::string body = sync_body(kSpace, "d", 0);
    for (const Case& c : cases) {
        const auto response = relay_.exchange(post_sync(body, c.content_type));
        SCOPED_TRACE(c.content_type);
        EXPECT_EQ(response.status, c.status);
        // A refusal comes back as plain text and a success as JSON; both content-type values are
        // checked exactly.
        if (c.status == 415) {
            EXPECT_EQ(response.body, "Expected request with `Content-Type: application/json`");
            EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
        } else {
            EXPECT_EQ(response.body, "{\"cursor\":0,\"changes\":[],\"hasMore\":false}");
            EXPECT_EQ(response.header("content-type"), "application/json");
        }
    }
}

// The content type is judged before the body is read as JSON. A body that would not parse still
// gets 415, not the 400 of a parse error.
TEST_F(SyncEndpointTest, WrongContentTypeIsRefusedWhateverTheBody) {
    const auto response = relay_.exchange(post_sync("not json at all", "text/plain"));
    EXPECT_EQ(response.status, 415);
}

// The limit is inclusive: a body of exactly max_body_bytes is served, and one byte more is refused
// with 413 and a plain-text reason.
TEST_F(SyncEndpointTest, BodyLimitBoundary) {
    const std::size_t limit = kRelayLimits.max_body_bytes;
    EXPECT_EQ(relay_.exchange(post_sync(request_of_size(limit))).status, 200);
    const auto over = relay_.exchange(post_sync(request_of_size(limit + 1)));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");
}

// Runs the same boundary with chunked framing and no content-length. The limit applies to the
// decoded body summed over all chunks, not to any one chunk.
TEST_F(SyncEndpointTest, ChunkedBodyLimitBoundary) {
    for (std::size_t size : {kRelayLimits.max_body_bytes, kRelayLimits.max_body_bytes + 1}) {
        const std::string body = request_of_size(size);
        std::string request =
            "POST /v1/sync HTTP/1.1\r\ncontent-type: application/json\r\n"
            "transfer-encoding: chunked\r\n\r\n";
        // Cuts the body into 65536-byte chunks; substr clamps, so the last chunk holds whatever is
        // left.
        for (std::size_t at = 0; at < body.size(); at += 65536) {
            const std::string chunk = body.substr(at, 65536);
            char size_line[32];
            // Each chunk is preceded by its size in hexadecimal and CRLF, and followed by CRLF;
            // the zero-size chunk after the loop ends the body.
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
            request.append(size_line).append(chunk).append("\r\n");
        }
        request.append("0\r\n\r\n");
        const auto response = relay_.exchange(request);
        EXPECT_EQ(response.status, size == kRelayLimits.max_body_bytes ? 200 : 413) << size;
    }
}

// A body announced one byte over the limit is judged by what arrives: nothing by the deadline
// is a 408, an early end a cut-off body, and the whole of it a 413.
TEST(SyncEndpointBodyLimit, AnnouncedOverTheLimit) {
    using namespace std::chrono_literals;
    // Time enough for 4 MiB to cross the loopback within the deadline also under Wine on a busy
    // machine; only the cases that send nothing wait it out.
    RelayServer relay(2s);
    // Every case announces `over` bytes, but only some send them all. `body` holds the full amount
    // so that a prefix of any length can be sent.
    const std::size_t over = kRelayLimits.max_body_bytes + 1;
    const std::string body = request_of_size(over);
    char chunk_size[32];
    // For chunked framing the whole body is announced as a single chunk of `over` bytes. No final
    // zero chunk is ever sent, so the framing alone never ends the body.
    std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", over);
    const std::string head = "POST /v1/sync HTTP/1.1\r\ncontent-type: application/json\r\n";
    // Runs the same four cases once with content-length framing and once with chunked framing.
    for (const std::string& framing :
         {"content-length: " + std::to_string(over) + "\r\n\r\n",
          "transfer-encoding: chunked\r\n\r\n" + std::string(chunk_size)}) {
        SCOPED_TRACE(framing);
        struct Case {
            std::size_t sent;  // body bytes sent
            bool close;        // the client ends its side after them
            int status;
        } cases[] = {{0, false, 408}, {100, true, 400}, {over - 1, true, 400}, {over, false, 413}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sent);
            // Opens a new connection per case, since every answer here carries connection: close.
            RawClient client(relay.port());
            client.send(head + framing + body.substr(0, c.sent));
            // Half-closing only the send side lets the relay see the stream end before the
            // announced length, while the client can still read the answer.
            if (c.close)
                client.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
            const auto response = client.read_response();
            // Stops this test if no response could be read at all, because the checks below
            // dereference it.
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, c.status);
            EXPECT_EQ(response->header("connection"), "close");
            if (c.status == 400) {
                EXPECT_EQ(response->body, "Failed to buffer the request body: partial message");
            }
        }
    }
    // All eight requests are done and the admission count is back at 8, so none of these refusals
    // kept a permit.
    EXPECT_EQ(relay.state().admission->available(), 8u);
}

// A body that is not JSON at all gets 400. JSON of the wrong shape, with a field missing or of the
// wrong type, gets 422. Either way the reason names line and column and comes as plain text.
TEST_F(SyncEndpointTest, ReadingErrorsAreAnsweredAsPlainText) {
    struct Case {
        std::string body;
        int status;
        std::string text;
    } cases[] = {
        {"", 400,
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 "
         "column 0"},
        {"{}", 422,
         "Failed to deserialize the JSON body into the target type: missing field "
         "`space` at line 1 column 2"},
        {"{\"space\":5}", 422,
         "Failed to deserialize the JSON body into the target type: space: invalid type: "
         "integer `5`, expected a string at line 1 column 10"},
    };
    for (const Case& c : cases) {
        const auto response = relay_.exchange(post_sync(c.body));
        EXPECT_EQ(response.status, c.status) << c.body;
        EXPECT_EQ(response.body, c.text);
        EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
    }
}

// The first cases show what a space must be: exactly 64 bytes of hex digits, counted in bytes. So
// 62 'a' plus a two-byte UTF-8 character makes 64 bytes and is still refused. Pairs with and
// without `many` show the order of checks: a bad space or a negative since is a 400 even with 3000
// changes, so those checks come before the change count's 413.
TEST_F(SyncEndpointTest, ChecksInTheirOrder) {
    // Builds 3000 changes, well above the 2000 that ChangeCountBoundary shows to be the most
    // accepted.
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += (i ? "," : "") + change_json("k", 1, "d");
    // Upper- and lower-case hex digits mixed in one space are accepted. In the table, a device id
    // over 64 bytes is refused with 413, while one of 64 bytes or an empty one passes. The last
    // case writes its first 'a' as a JSON escape and passes, so the space is checked after
    // decoding.
    const std::string mixed_case = std::string(32, 'A') + std::string(32, 'f');
    struct Case {
        std::string body;
        int status;
    } cases[] = {
        {sync_body(std::string(63, 'a'), "d", 0), 400},
        {sync_body(std::string(65, 'a'), "d", 0), 400},
        {sync_body(std::string(63, 'a') + "g", "d", 0), 400},
        {sync_body(std::string(63, 'a') + " ", "d", 0), 400},
        {sync_body(std::string(62, 'a') + "\xc3\xa9", "d", 0), 400},
        {sync_body(std::string(63, 'a') + "g", "d", 0, many), 400},
        {sync_body(kSpace, "d", -1, many), 400},
        {sync_body(kSpace, "d", -1), 400},
        {sync_body(kSpace, std::string(65, 'd'), 0, many), 413},
        {sync_body(kSpace, std::string(65, 'd'), 0), 413},
        {sync_body(kSpace, std::string(64, 'd'), 0), 200},
        {sync_body(kSpace, "", 0), 200},
        {sync_body(mixed_case, "d", 0), 200},
        {"{\"space\":\"\\u0061" + std::string(63, 'a') + "\",\"deviceId\":\"d\",\"since\":0}", 200},
    };
    for (const Case& c : cases) {
        // Only the first 120 bytes of a body go into a failure message, since some bodies carry
        // 3000 changes.
        EXPECT_EQ(relay_.exchange(post_sync(c.body)).status, c.status) << c.body.substr(0, 120);
    }
}

// The count limit is inclusive: 2000 changes are accepted and 2001 refused with 413. Each change
// gets its own key.
TEST_F(SyncEndpointTest, ChangeCountBoundary) {
    auto changes = [](int n) {
        std::string list;
        for (int i = 0; i < n; ++i) {
            list += (i ? "," : "") + change_json("k" + std::to_string(i), 1, "d");
        }
        return list;
    };
    EXPECT_EQ(relay_.exchange(post_sync(sync_body(kSpace, "d", 0, changes(2001)))).status, 413);
    EXPECT_EQ(relay_.exchange(post_sync(sync_body(kSpace, "d", 0, changes(2000)))).status, 200);
}

// validate_change checks one row against the payload limit and the answer budget. The cases mark
// the bounds: entity 1 to 32 bytes, key 1 to 256, device id at most 64 and possibly empty, payload
// at most 262144 bytes. A null payload and an empty one are both valid.
TEST_F(SyncEndpointTest, RowBounds) {
    auto row = [](std::string entity, std::string key, std::string device,
                  std::optional<std::string> payload) {
        // The aggregate follows ChangeRow's member order: entity, key, payload, updated_at,
        // deleted, device_id.
        ChangeRow r{std::move(entity), std::move(key), std::move(payload), 1, false,
                    std::move(device)};
        return r;
    };
    // Takes a copy of the relay's limits, so the payload and answer limits are the ones the relay
    // itself uses.
    const auto max = kRelayLimits;
    struct Case {
        ChangeRow row;
        bool valid;
    } cases[] = {
        {row("", "k", "d", "p"), false},
        {row(std::string(33, 'e'), "k", "d", "p"), false},
        {row("e", "", "d", "p"), false},
        {row("e", std::string(257, 'k'), "d", "p"), false},
        {row("e", "k", std::string(65, 'd'), "p"), false},
        {row("e", "k", "d", std::string(262145, 'p')), false},
        {row("e", "k", "d", std::nullopt), true},
        {row("e", "k", "d", ""), true},
        {row(std::string(32, 'e'), std::string(256, 'k'), std::string(64, 'd'),
             std::string(262144, 'p')),
         true},
        // Every byte escaped to six: still well below the answer budget.
        {row(std::string(32, '\x01'), std::string(256, '\x01'), std::string(64, '\x01'),
             std::string(262144, '\x01')),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate_change(c.row, max.max_payload_bytes, max.max_response_bytes), c.valid)
            << c.row.entity.size() << "/" << c.row.key.size() << "/" << c.row.device_id.size();
    }
    // The compact-size bound on its own, with a small answer budget: a change is accepted only
    // when a page can carry it alone (128 + its size + 1 separator byte).
    const ChangeRow small = row("e", "k", "", std::nullopt);
    // Worked example: with S = compact_size(small), a budget of S + 129 is just enough (128 + S +
    // 1) and is accepted, while S + 128 is one short and refused. The payload limit of 100 plays
    // no part, since the payload is null.
    EXPECT_TRUE(validate_change(small, 100, compact_size(small) + 129));
    EXPECT_FALSE(validate_change(small, 100, compact_size(small) + 128));
}

// The middle row's 65-byte device id makes the whole push a 413. The pull afterwards shows an
// empty store: neither the row before it nor the one after was stored.
TEST_F(SyncEndpointTest, OneBadRowStoresNothing) {
    const std::string changes = change_json("a", 1, "d") + "," +
                                change_json("b", 1, std::string(65, 'x')) + "," +
                                change_json("c", 1, "d");
    EXPECT_EQ(relay_.exchange(post_sync(sync_body(kSpace, "d", 0, changes))).status, 413);
    EXPECT_EQ(pull_all(), "{\"cursor\":0,\"changes\":[],\"hasMore\":false}");
}

// The push answer has cursor 1 and no changes: the pusher's own row is skipped, but the cursor
// moves past it. The observer's pull then returns the row with the entity "item" and payload "p"
// that change_json fills in.
TEST_F(SyncEndpointTest, PushThenPullFromAnotherDevice) {
    const auto push =
        relay_.exchange(post_sync(sync_body(kSpace, "phone", 0, change_json("a", 7, "phone"))));
    EXPECT_EQ(push.status, 200);
    EXPECT_EQ(push.body, "{\"cursor\":1,\"changes\":[],\"hasMore\":false}");
    EXPECT_EQ(pull_all(),
              "{\"cursor\":1,\"changes\":[{\"entity\":\"item\",\"key\":\"a\",\"payload\":\"p\","
              "\"updatedAt\":7,\"deleted\":false,\"deviceId\":\"phone\"}],\"hasMore\":false}");
    // Letter case makes another space.
    EXPECT_EQ(pull_all(std::string(64, 'A')), "{\"cursor\":0,\"changes\":[],\"hasMore\":false}");
}

// Dropping space_usage makes the next sync fail inside the database. The lock keeps the drop from
// running while the relay uses the connection. It is released before the request, which could not
// be served while this thread held it.
TEST_F(SyncEndpointTest, DatabaseErrorIsReportedOnceAndServingGoesOn) {
    {
        std::lock_guard lock(relay_.state().db->mutex);
        ASSERT_EQ(sqlite3_exec(relay_.state().db->connection.handle(), "DROP TABLE space_usage",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    ::testing::internal::CaptureStderr();
    const auto response = relay_.exchange(post_sync(sync_body(kSpace, "d", 0)));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "");
    // rfind from position 0 can only match at the start, so this checks a prefix.
    EXPECT_EQ(err.rfind("relay db error: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(relay_.exchange("GET /v1/health HTTP/1.1\r\n\r\n").status, 200);
}

// With a 400-byte answer budget, a change must fit a page alone: 128 + compact size + 1 ≤ 400, so
// the compact size can be at most 271. `fits` has 185 payload bytes (compact 271) and is accepted.
// `one_more` has 186 (compact 272, page 401) and is refused with 413.
TEST(SyncEndpointLimits, AcceptedChangeCanAlwaysBePulledAlone) {
    RelayLimits limits = kRelayLimits;
    limits.max_response_bytes = 400;
    test::RelayServer relay(kAdmissionDeadline, limits);
    // change_json with a two-byte key and a payload of n bytes has a compact size of 86 + n.
    const std::string fits(400 - 129 - 86, 'p');
    const std::string one_more(400 - 128 - 86, 'p');
    EXPECT_EQ(relay
                  .exchange(test::post_sync(test::sync_body(
                      test::kSpace, "d", 0, test::change_json("k1", 1, "d", one_more))))
                  .status,
              413);
    EXPECT_EQ(relay
                  .exchange(test::post_sync(
                      test::sync_body(test::kSpace, "d", 0, test::change_json("k2", 1, "d", fits))))
                  .status,
              200);
    // A pull by another device returns k2, so the accepted change really does fit on a page.
    const auto pull = relay.exchange(test::post_sync(test::sync_body(test::kSpace, "other", 0)));
    EXPECT_EQ(pull.status, 200);
    EXPECT_NE(pull.body.find("\"key\":\"k2\""), std::string::npos) << pull.body;
}

// Every task handed to the pool throws resource_unavailable_try_again. The connection is then
// closed with nothing written, and stderr holds exactly the line spawn_failure_line makes from the
// error's message. The permit also comes back, and health is still served with this spawner in
// place.
TEST(SyncEndpointPool, NoThreadForTheTaskEndsTheConnectionWithoutAnswer) {
    test::RelayServer relay(kAdmissionDeadline, kRelayLimits, [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    ::testing::internal::CaptureStderr();
    test::RawClient client(relay.port());
    client.send(test::post_sync(test::sync_body(test::kSpace, "d", 0)));
    EXPECT_TRUE(client.closed_by_peer());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(client.pending(), "");
    EXPECT_EQ(err, spawn_failure_line(
                       std::make_error_code(std::errc::resource_unavailable_try_again).message()));
    EXPECT_EQ(relay.state().admission->available(), 8u);
    EXPECT_EQ(relay.exchange("GET /v1/health HTTP/1.1\r\n\r\n").status, 200);
}

// A push over the space's row quota, as a client meets it: 507 with an empty body, nothing of
// the push stored, and the next pull the same as before it.
TEST(SyncEndpointLimits, QuotaRefusalOverHttp) {
    // Allows only two rows per space. The second push replaces "a" (no new row) but adds "c" (a
    // third row), so as a whole it goes over the quota.
    RelayLimits limits = kRelayLimits;
    limits.max_rows_per_space = 2;
    test::RelayServer relay(kAdmissionDeadline, limits);
    const auto pull = [&] {
        return relay.exchange(test::post_sync(test::sync_body(test::kSpace, "tablet", 0))).body;
    };
    const std::string two =
        test::change_json("a", 1, "phone") + "," + test::change_json("b", 1, "phone");
    ASSERT_EQ(
        relay.exchange(test::post_sync(test::sync_body(test::kSpace, "phone", 0, two))).status,
        200);
    // Pulls as "tablet", so both "phone" rows come back in the page kept for comparison.
    const std::string before = pull();

    const std::string over =
        test::change_json("a", 2, "phone") + "," + test::change_json("c", 1, "phone");
    const auto refused =
        relay.exchange(test::post_sync(test::sync_body(test::kSpace, "phone", 0, over)));
    EXPECT_EQ(refused.status, 507);
    EXPECT_EQ(refused.body, "");
    // A 507 carries only these two headers, with no content-type.
    EXPECT_EQ(refused.header_names(), (std::vector<std::string>{"content-length", "date"}));
    EXPECT_EQ(refused.header("content-length"), "0");

    EXPECT_EQ(pull(), before);
    // The stored "a" still has updatedAt 1. So the replacement in the refused push was not kept
    // either, though on its own it would not have raised the row count.
    EXPECT_NE(before.find("\"key\":\"a\",\"payload\":\"p\",\"updatedAt\":1,"), std::string::npos)
        << before;
    // Reads the table directly under the db mutex to confirm the same from storage.
    std::lock_guard lock(relay.state().db->mutex);
    auto& db = relay.state().db->connection;
    EXPECT_EQ(test::query_int(db, "SELECT count(*) FROM changes"), 2);
    EXPECT_EQ(test::query_int(db, "SELECT count(*) FROM changes WHERE key = 'c'"), 0);
    EXPECT_EQ(relay.state().admission->available(), 8u);
}

}  // namespace
}  // namespace tavik
