// The relay's real router served on loopback over a fresh database file, plus helpers to write
// sync requests as raw bytes. One per test; everything goes when it does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "change_store.hpp"
#include "http_client.hpp"
#include "relay_limits.hpp"
#include "routes.hpp"
#include "test_server.hpp"
#include "test_support.hpp"

namespace tavik::test {

// Owns a temporary directory, the app state over a relay database file inside it, and a server
// running the router built on that state. Members are built in declaration order and destroyed in
// reverse, so the server stops before the state and the directory go.
class RelayServer {
  public:
    // Opens relay.db inside dir_, which already exists because dir_ is declared before state_; the
    // limits go into the state and the deadline into the router.
    explicit RelayServer(std::chrono::steady_clock::duration deadline = kAdmissionDeadline,
                         RelayLimits limits = kRelayLimits,
                         ThreadStarter start_blocking_thread = nullptr)
        : state_(build_app_state(open_relay_db(db_path()), limits)),
          server_(build_router(state_, deadline), 2, std::move(start_blocking_thread)) {}

    std::uint16_t port() const { return server_.port(); }
    AppState& state() { return state_; }
    std::string db_path() const { return (dir_.path() / "relay.db").string(); }

    // Sends one request on a new connection and reads its answer.
    RawResponse exchange(std::string_view bytes) {
        // A fresh connection for each call keeps one exchange from seeing bytes left over by
        // another.
        RawClient client(port());
        client.send(bytes);
        auto response = client.read_response();
        // When no answer can be read, the result is a default RawResponse, so callers never have
        // to unwrap an optional.
        return response ? *response : RawResponse{};
    }

  private:
    TempDir dir_;
    AppState state_;
    TestServer server_;
};

// With an empty content_type the header is left out entirely. content-length always counts the
// body's bytes, so a body of {} gives content-length: 2.
inline std::string post_sync(std::string_view body,
                             std::string_view content_type = "application/json") {
    std::string request = "POST /v1/sync HTTP/1.1\r\nhost: relay\r\n";
    if (!content_type.empty())
        request.append("content-type: ").append(content_type).append("\r\n");
    request.append("content-length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    request.append(body);
    return request;
}

inline const std::string kSpace(64, 'a');

// Key, device and payload are pasted in unescaped, so they must not contain quotes or backslashes;
// entity is always item and deleted always false.
inline std::string change_json(std::string_view key, std::int64_t updated_at,
                               std::string_view device, std::string_view payload = "p") {
    return "{\"entity\":\"item\",\"key\":\"" + std::string(key) + "\",\"payload\":\"" +
           std::string(payload) + "\",\"updatedAt\":" + std::to_string(updated_at) +
           ",\"deleted\":false,\"deviceId\":\"" + std::string(device) + "\"}";
}

// changes is pasted between the brackets as given, so an empty string yields "changes":[] and
// several rows must already be joined by commas.
inline std::string sync_body(std::string_view space, std::string_view device, std::int64_t since,
                             std::string_view changes = "") {
    return "{\"space\":\"" + std::string(space) + "\",\"deviceId\":\"" + std::string(device) +
           "\",\"since\":" + std::to_string(since) + ",\"changes\":[" + std::string(changes) + "]}";
}

}  // namespace tavik::test
