// The relay's HTTP interface as one table: the health route, and the sync route behind
// admission, under one body limit for the whole router. Built once at start-up on the main
// thread; the result is shared read-only by every connection.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "admission.hpp"
#include "app_state.hpp"
#include "http/router.hpp"

namespace tavik {

boost::asio::awaitable<http::Response> handle_health();

// `admission_deadline` is fixed in the relay; only tests shorten it.
std::shared_ptr<const http::Router> build_router(
    AppState state, std::chrono::steady_clock::duration admission_deadline = kAdmissionDeadline);

}  // namespace tavik
