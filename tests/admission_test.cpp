// Admission as clients meet it: eight permits, 503 at once when they are taken (before any
// reading of the request), permits back when answers leave, and the deadline's 408 with a
// started transaction left to finish with its permit.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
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

// Polls `condition` for up to five seconds.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// A sync request whose head and first body bytes are sent, the rest held back.
std::unique_ptr<RawClient> start_slow_request(std::uint16_t port, const std::string& body) {
    auto client = std::make_unique<RawClient>(port);
    const std::string request = post_sync(body);
    client->send(request.substr(0, request.size() - body.size() + 5));
    return client;
}

TEST(AdmissionSemaphore, PermitsAreSharedAndReturned) {
    auto semaphore = AdmissionSemaphore::create(2);
    auto a = semaphore->try_acquire();
    auto b = semaphore->try_acquire();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(semaphore->try_acquire());
    EXPECT_EQ(semaphore->available(), 0u);
    PermitHandle shared = std::make_shared<AdmissionPermit>(std::move(*a));
    a.reset();
    PermitHandle copy = shared;
    shared.reset();
    EXPECT_EQ(semaphore->available(), 0u);
    copy.reset();
    EXPECT_EQ(semaphore->available(), 1u);
}

TEST(Admission, SaturatedRelayRefusesSyncButServesHealth) {
    RelayServer relay;
    const std::string body = sync_body(kSpace, "d", 0);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 8; ++i)
        slow.push_back(start_slow_request(relay.port(), body));
    ASSERT_TRUE(eventually([&] { return relay.state().admission->available() == 0; }));

    struct Case {
        std::string request;
        const char* allow;
    } refused[] = {
        {post_sync(body), nullptr},
        {"GET /v1/sync HTTP/1.1\r\n\r\n", "POST"},
        {"POST /v1/sync HTTP/1.1\r\ncontent-type: application/json\r\n"
         "content-length: 5000000\r\n\r\n",
         nullptr},
        {post_sync(body, "text/plain"), nullptr},
    };
    for (const Case& c : refused) {
        const auto response = relay.exchange(c.request);
        EXPECT_EQ(response.status, 503) << c.request.substr(0, 60);
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(response.header("allow"),
                  c.allow ? std::optional<std::string>(c.allow) : std::nullopt);
    }
    EXPECT_EQ(relay.exchange("GET /v1/health HTTP/1.1\r\n\r\n").status, 200);

    // One slow request completes: its permit returns and the next request is admitted.
    slow[0]->send(body.substr(5));
    const auto finished = slow[0]->read_response();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 200);
    EXPECT_TRUE(eventually([&] { return relay.state().admission->available() == 1; }));
    EXPECT_EQ(relay.exchange(post_sync(body)).status, 200);

    slow.clear();  // the other seven clients go away
    EXPECT_TRUE(eventually([&] { return relay.state().admission->available() == 8; }));
}

TEST(Admission, RefusedAndRejectedRequestsHaveReturnedTheirPermit) {
    RelayServer relay;
    const std::string requests[] = {
        post_sync(sync_body("short", "d", 0)),  // 400 from the checks
        post_sync("{}"),                        // 422 from the reading
        post_sync("{", "text/plain"),           // 415
        "PUT /v1/sync HTTP/1.1\r\n\r\n",        // 405 inside admission
        post_sync(sync_body(kSpace, "d", 0)),   // 200
    };
    for (const std::string& request : requests) {
        RawClient client(relay.port());
        client.send(request);
        ASSERT_TRUE(client.read_response());
        // The answer left admission after every permit reference was gone.
        EXPECT_EQ(relay.state().admission->available(), 8u) << request.substr(0, 40);
    }
}

TEST(Admission, SlowBodyGets408AndItsPermitBack) {
    RelayServer relay(300ms);
    auto client = start_slow_request(relay.port(), sync_body(kSpace, "d", 0));
    const auto response = client->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 408);
    EXPECT_EQ(response->body, "");
    EXPECT_EQ(relay.state().admission->available(), 8u);
}

TEST(Admission, TimedOutTransactionStillCommitsAndKeepsItsPermit) {
    RelayServer relay(300ms);
    std::unique_lock db_lock(relay.state().db->mutex);  // the transaction will wait here
    const auto answer =
        relay.exchange(post_sync(sync_body(kSpace, "phone", 0, change_json("a", 1, "phone"))));
    EXPECT_EQ(answer.status, 408);
    EXPECT_EQ(relay.state().admission->available(), 7u);
    db_lock.unlock();
    ASSERT_TRUE(eventually([&] { return relay.state().admission->available() == 8; }));
    const auto pull = relay.exchange(post_sync(sync_body(kSpace, "tablet", 0)));
    EXPECT_NE(pull.body.find("\"key\":\"a\""), std::string::npos) << pull.body;
}

}  // namespace
}  // namespace tavik
