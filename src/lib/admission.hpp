// Admission in front of the sync route: a permit taken without waiting (503 when none is free),
// a shared handle on it put into the request for the handler, and a fixed deadline for the rest
// of the route (408 when it passes first). Runs on the request's connection strand.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "app_state.hpp"
#include "http/router.hpp"

namespace tavik {

// How long the rest of a sync route may take after admission, on the monotonic clock.
inline constexpr std::chrono::steady_clock::duration kAdmissionDeadline = std::chrono::seconds(15);

boost::asio::awaitable<http::Response> admit_request(
    AppState state, http::Request& request, http::Handler next,
    std::chrono::steady_clock::duration deadline = kAdmissionDeadline);

// admit_request as a layer made from a copy of the state; tests may shorten the deadline.
http::Layer admission_layer(AppState state,
                            std::chrono::steady_clock::duration deadline = kAdmissionDeadline);

}  // namespace tavik
