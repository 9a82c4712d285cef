// Routing as values: a handler is an asynchronous function from a request to an answer; a layer
// wraps a handler; a method table serves one path; the router matches paths byte for byte and
// answers 404 and 405 itself. Built once at start-up, then shared read-only by every connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace tavik::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;
// A layer gets the request and the rest of the route, which it may run once or not at all.
using Layer = std::function<boost::asio::awaitable<Response>(Request&, Handler next)>;

// The handlers of one path by method, with layers around the whole table: a wrong method's
// 405 passes through the layers too. Every answer to a wrong method carries `allow`.
class MethodRouter {
  public:
    // GET, and HEAD answered by the same handler (the connection leaves the body out).
    MethodRouter& get(Handler handler);
    MethodRouter& post(Handler handler);
    MethodRouter& layer(Layer layer);

    boost::asio::awaitable<Response> call(Request& request) const;

  private:
    friend class Router;
    void seal();

    std::vector<std::pair<std::string, Handler>> methods_;
    std::vector<Layer> layers_;
    std::string allow_;
    Handler wrapped_;
};

class Router {
  public:
    Router& route(std::string path, MethodRouter methods);
    // The body limit attached to every request, on every path and on the 404 alike.
    Router& body_limit(std::uint64_t bytes);

    boost::asio::awaitable<Response> dispatch(Request& request) const;

  private:
    std::vector<std::pair<std::string, MethodRouter>> routes_;
    std::uint64_t body_limit_ = 0;
};

}  // namespace tavik::http
