// The framing of a chunked body as a hostile client sends it to the real relay: chunk headers
// and trailers without end, several at once, or whole but over-long. Each request gets the 400
// for an unreadable body and the close, nothing of it is stored, and the relay's resident memory
// does not grow with what the client is willing to send. A short extension or trailer is read as
// any chunked body is.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "http_client.hpp"
#include "relay_executable.hpp"
#include "relay_server.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

using test::RawClient;
using test::RawResponse;

// What one flooding connection sends at most; the relay must have answered long before.
constexpr std::size_t kFloodBytes = std::size_t{32} << 20;
// Growth of the relay's peak resident memory over all the cases. Without bounds, one flood alone
// costs more than its own size.
constexpr std::uint64_t kMemoryBound = std::uint64_t{16} << 20;

const std::string kChunkedHead =
    "POST /v1/sync HTTP/1.1\r\nhost: relay\r\ncontent-type: application/json\r\n"
    "transfer-encoding: chunked\r\n\r\n";

std::string chunk(std::string_view data, std::string_view extension = "") {
    char size[20];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return size + std::string(extension) + "\r\n" + std::string(data) + "\r\n";
}

// A push of the change `key`, in two chunks, the second with `extension`.
std::string push_chunks(std::string_view key, std::string_view extension = "") {
    const std::string body =
        test::sync_body(test::kSpace, "phone", 0, test::change_json(key, 1, "phone"));
    return chunk(std::string_view(body).substr(0, 40)) +
           chunk(std::string_view(body).substr(40), extension);
}

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += unit;
    return text;
}

// Sends `start` on each connection, then `filler` round the connections until each has an
// answer or has sent kFloodBytes.
std::vector<std::optional<RawResponse>> flood(std::vector<std::unique_ptr<RawClient>>& clients,
                                              const std::string& start, const std::string& filler) {
    std::vector<std::optional<RawResponse>> answers(clients.size());
    std::vector<bool> open(clients.size(), true);
    for (auto& client : clients)
        client->send(kChunkedHead + start);
    for (std::size_t sent = 0; !filler.empty() && sent < kFloodBytes; sent += filler.size()) {
        bool any = false;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!open[i])
                continue;
            answers[i] = clients[i]->read_response(false, std::chrono::milliseconds(1));
            open[i] = !answers[i] && clients[i]->send(filler);
            any |= open[i];
        }
        if (!any)
            break;
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (!answers[i])
            answers[i] = clients[i]->read_response(false, std::chrono::seconds(3));
    }
    return answers;
}

TEST(FramingBounds, EndlessOrOverLongFramingIsRefusedWithinBoundedMemory) {
    test::TempDir dir;
    const std::uint16_t port = test::free_port();
    test::ChildProcess relay(test::relay_args({"--host", "127.0.0.1", "--port",
                                               std::to_string(port), "--db", "relay.db"},
                                              TAVIK_UNSANITIZED_RELAY_EXE),
                             dir.path().string());
    ASSERT_TRUE(relay.read_stdout_line()) << relay.err();

    // Read as before: a short extension on each chunk and a short trailer.
    {
        RawClient client(port);
        client.send(kChunkedHead + push_chunks("kept", ";a=b") + "0\r\nx-t: v\r\n\r\n");
        const auto answer = client.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body;
        EXPECT_EQ(answer->body, "{\"cursor\":1,\"changes\":[],\"hasMore\":false}");
        client.send("GET /v1/health HTTP/1.1\r\n\r\n");
        const auto health = client.read_response();
        ASSERT_TRUE(health) << "the connection did not carry a further request";
        EXPECT_EQ(health->body, "ok");
    }
    const std::optional<std::uint64_t> first_peak = relay.peak_resident_bytes();

    const std::string header_refused =
        "Failed to buffer the request body: chunk header limit "
        "exceeded";
    const std::string trailer_refused = "Failed to buffer the request body: trailer limit exceeded";
    const std::string trailer_line = "x-t: " + std::string(100, 'v') + "\r\n";
    struct Case {
        const char* name;
        std::string start;   // after the head
        std::string filler;  // sent again and again; empty: `start` is the whole body
        std::size_t connections;
        std::string refusal;
    } cases[] = {
        {"extension without end", "1;a=", std::string(65536, 'b'), 1, header_refused},
        {"size of zeros without end", "", std::string(65536, '0'), 1, header_refused},
        {"trailer field without end",
         push_chunks("flood-1") + "0\r\nx-t: ", std::string(65536, 't'), 1, trailer_refused},
        {"trailer lines without end", push_chunks("flood-2") + "0\r\n",
         repeated("x-t: v\r\n", 65536), 1, trailer_refused},
        {"eight extensions without end at once", "1;a=", std::string(65536, 'b'), 8,
         header_refused},
        {"one over-long extension",
         push_chunks("flood-3", ";a=" + std::string(5000, 'b')) + "0\r\n\r\n", "", 1,
         header_refused},
        {"over-long trailer",
         push_chunks("flood-4") + "0\r\n" + repeated(trailer_line, 9000) + "\r\n", "", 1,
         trailer_refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawClient>> clients;
        for (std::size_t i = 0; i < c.connections; ++i)
            clients.push_back(std::make_unique<RawClient>(port));
        const auto answers = flood(clients, c.start, c.filler);
        if (first_peak) {
            EXPECT_LE(*relay.peak_resident_bytes(), *first_peak + kMemoryBound)
                << "peak resident memory grew from " << *first_peak;
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!answers[i]) {
                ADD_FAILURE() << "connection " << i << " got no answer";
                continue;
            }
            EXPECT_EQ(answers[i]->status, 400);
            EXPECT_EQ(answers[i]->body, c.refusal);
            EXPECT_EQ(answers[i]->header("connection"), "close");
            EXPECT_TRUE(clients[i]->closed_by_peer());
        }
    }
    if (!first_peak)
        std::cout << "the system does not tell the relay's resident memory\n";

    const std::string pulled =
        test::exchange_with(port, test::post_sync(test::sync_body(test::kSpace, "tablet", 0))).body;
    EXPECT_EQ(pulled.find("flood-"), std::string::npos) << pulled;
    EXPECT_EQ(pulled.rfind("{\"cursor\":1,\"changes\":[{", 0), 0u) << pulled;
    EXPECT_NE(pulled.find("\"key\":\"kept\""), std::string::npos) << pulled;
    EXPECT_FALSE(relay.wait(std::chrono::milliseconds(10))) << "the relay ended";
    EXPECT_EQ(relay.err(), "");
}

}  // namespace
}  // namespace tavik
