/*
 * Builds the relay's route table: a plain health check, and the sync handler wrapped in admission,
 * both under the router-wide body limit.
 */
#include "routes.hpp"

#include "http/json_body.hpp"
#include "sync_endpoint.hpp"

namespace tavik {

boost::asio::awaitable<http::Response> handle_health() {
    co_return http::Response::with_body(200, http::kPlainText, "ok");
}

std::shared_ptr<const http::Router> build_router(
    AppState state, std::chrono::steady_clock::duration admission_deadline) {
    http::Router router;
    router.route("/v1/health",
                 http::MethodRouter().get([](http::Request&) { return handle_health(); }));
    // The state is captured by copy, and the same state also configures the admission layer.
    router.route("/v1/sync",
                 http::MethodRouter()
                     .post([state](http::Request& request) { return handle_sync(state, request); })
                     .layer(admission_layer(state, admission_deadline)));
    router.body_limit(state.limits.max_body_bytes);
    return std::make_shared<const http::Router>(std::move(router));
}

}  // namespace tavik
