#include "admission.hpp"

#include <exception>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavik {
namespace {

namespace asio = boost::asio;

// How the rest of the route ended: its answer, or the failure it raised. A failure is carried as
// a value so that it ends the race at once instead of leaving the deadline to win.
struct RouteEnd {
    std::optional<http::Response> response;
    std::exception_ptr failure;
};

asio::awaitable<RouteEnd> run_rest(const http::Handler& next, http::Request& request) {
    try {
        // Kept a statement of its own: g++ 12 copies a co_await result inside a braced
        // initialiser bytewise, which breaks strings held in place.
        http::Response response = co_await next(request);
        co_return RouteEnd{std::move(response), nullptr};
    } catch (...) {
        co_return RouteEnd{std::nullopt, std::current_exception()};
    }
}

}  // namespace

asio::awaitable<http::Response> admit_request(AppState state, http::Request& request,
                                              http::Handler next,
                                              std::chrono::steady_clock::duration deadline) {
    using namespace asio::experimental::awaitable_operators;
    std::optional<AdmissionPermit> permit = state.admission->try_acquire();
    if (!permit)
        co_return http::Response::empty(503);
    request.extensions().insert(std::make_shared<AdmissionPermit>(std::move(*permit)));

    asio::steady_timer timer(request.executor(), std::chrono::steady_clock::now() + deadline);
    // Whichever ends first wins; the other is cancelled and awaited, so when this returns the
    // route has let go of everything it held (a started sync task keeps its own permit).
    auto first = co_await (run_rest(next, request) || timer.async_wait(asio::use_awaitable));
    request.extensions().remove<PermitHandle>();
    if (first.index() == 1)
        co_return http::Response::empty(408);
    RouteEnd end = std::get<0>(std::move(first));
    if (end.failure)
        std::rethrow_exception(end.failure);
    co_return std::move(*end.response);
}

http::Layer admission_layer(AppState state, std::chrono::steady_clock::duration deadline) {
    return [state = std::move(state), deadline](http::Request& request, http::Handler next) {
        return admit_request(state, request, std::move(next), deadline);
    };
}

}  // namespace tavik
