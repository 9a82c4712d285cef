/*
 * Turns each path's method table into one handler wrapped by its layers, and dispatches requests
 * by exact path. Router::route seals a table. Then call runs the wrapped chain and adds `allow`
 * when the method had no handler. dispatch attaches the body limit first, so even a 404 request
 * carries it.
 */
#include "http/router.hpp"

namespace tavik::http {
namespace {

boost::asio::awaitable<Response> method_not_allowed(Request&) {
    co_return Response::empty(405);
}

boost::asio::awaitable<Response> run_layer(Layer layer, Handler next, Request& request) {
    co_return co_await layer(request, std::move(next));
}

using MethodList = std::vector<std::pair<std::string, Handler>>;

// The handler for `method`, or null; a GET handler answers HEAD as well.
const Handler* find_handler(const MethodList& methods, std::string_view method) {
    for (const auto& [m, handler] : methods) {
        // The first entry in insertion order wins, so a second handler for the same method is
        // never reached.
        if (m == method || (m == "GET" && method == "HEAD"))
            return &handler;
    }
    return nullptr;
}

boost::asio::awaitable<Response> run_table(std::shared_ptr<const MethodList> methods,
                                           Request& request) {
    if (const Handler* handler = find_handler(*methods, request.method()))
        co_return co_await (*handler)(request);
    co_return co_await method_not_allowed(request);
}

}  // namespace

MethodRouter& MethodRouter::get(Handler handler) {
    methods_.emplace_back("GET", std::move(handler));
    return *this;
}

MethodRouter& MethodRouter::post(Handler handler) {
    methods_.emplace_back("POST", std::move(handler));
    return *this;
}

MethodRouter& MethodRouter::layer(Layer layer) {
    layers_.push_back(std::move(layer));
    return *this;
}

void MethodRouter::seal() {
    allow_.clear();
    for (const auto& [method, handler] : methods_) {
        if (!allow_.empty())
            allow_.push_back(',');
        allow_.append(method);
        // GET added before POST gives `GET,HEAD,POST`.
        if (method == "GET")
            allow_.append(",HEAD");
    }
    // The closures own what they use: the table is moved into the router after sealing.
    auto methods = std::make_shared<const MethodList>(methods_);
    Handler inner = [methods](Request& request) { return run_table(methods, request); };
    // Each layer wraps the chain built so far, so the last one added is outermost:
    // layer(A).layer(B) runs B, then A, then the table.
    for (const Layer& layer : layers_) {
        inner = [layer, next = std::move(inner)](Request& request) {
            return run_layer(layer, next, request);
        };
    }
    wrapped_ = std::move(inner);
}

boost::asio::awaitable<Response> MethodRouter::call(Request& request) const {
    // Decided before the chain runs and applied to whatever the layers return, so `allow` is added
    // even when a layer answers a wrong method on its own.
    const bool wrong_method = find_handler(methods_, request.method()) == nullptr;
    Response response = co_await wrapped_(request);
    if (wrong_method)
        response.set_header("allow", allow_);
    co_return response;
}

Router& Router::route(std::string path, MethodRouter methods) {
    methods.seal();
    routes_.emplace_back(std::move(path), std::move(methods));
    return *this;
}

Router& Router::body_limit(std::uint64_t bytes) {
    body_limit_ = bytes;
    return *this;
}

boost::asio::awaitable<Response> Router::dispatch(Request& request) const {
    request.set_body_limit(body_limit_);
    // The first route whose path equals path() byte for byte wins; path() has already dropped the
    // query string.
    for (const auto& [path, methods] : routes_) {
        if (path == request.path())
            co_return co_await methods.call(request);
    }
    co_return Response::empty(404);
}

}  // namespace tavik::http
