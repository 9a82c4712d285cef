// A request as handlers see it: the parsed head, a map of extension values keyed by type, the
// body limit the router attached, and a way to read the body on demand. The connection owns the
// request; handlers and layers borrow it for the length of one dispatch, on the connection's
// strand.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>

#include "request_body.hpp"

#include "http/request_target.hpp"

namespace tavik {
class BlockingPool;
}

namespace tavik::http {

// Values that layers attach to a request for the handlers behind them; at most one per type.
class Extensions {
  public:
    // Stores `value`, replacing (and releasing) a value of the same type.
    template <class T>
    void insert(T value) {
        for (auto& [type, held] : values_) {
            if (type == typeid(T)) {
                held = std::move(value);
                return;
            }
        }
        values_.emplace_back(typeid(T), std::move(value));
    }

    template <class T>
    T* get() {
        for (auto& [type, held] : values_) {
            if (type == typeid(T))
                return std::any_cast<T>(&held);
        }
        return nullptr;
    }

    template <class T>
    void remove() {
        for (auto it = values_.begin(); it != values_.end(); ++it) {
            if (it->first == typeid(T)) {
                values_.erase(it);
                return;
            }
        }
    }

  private:
    std::vector<std::pair<std::type_index, std::any>> values_;
};

// What reading a whole body gave.
struct BodyRead {
    enum class Outcome { complete, too_large, failed };
    Outcome outcome = Outcome::complete;
    RequestBody body;        // the bytes, when complete
    std::string error_text;  // the connection layer's text, when failed

    static BodyRead failure(std::string text) { return {Outcome::failed, {}, std::move(text)}; }
};

// The connection side of a request: reads its body when a handler asks.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // Reads the whole body into memory, stopping as soon as more than `limit` bytes arrive.
    virtual boost::asio::awaitable<BodyRead> read_body(std::uint64_t limit) = 0;
};

class Request {
  public:
    Request(std::string_view method, std::string_view target,
            const boost::beast::http::fields& headers, BodySource& body, BlockingPool& pool,
            boost::asio::any_io_executor executor)
        : method_(method),
          target_(target),
          headers_(headers),
          body_(body),
          pool_(pool),
          executor_(std::move(executor)) {}

    std::string_view method() const { return method_; }
    std::string_view target() const { return target_; }
    // What routing compares: the target's path without its query string.
    std::string_view path() const { return target_path(target_); }
    const boost::beast::http::fields& headers() const { return headers_; }

    Extensions& extensions() { return extensions_; }

    void set_body_limit(std::uint64_t limit) { body_limit_ = limit; }
    // The router attaches the limit before any layer runs; nothing is unlimited.
    std::uint64_t body_limit() const { return body_limit_; }
    boost::asio::awaitable<BodyRead> read_body() { return body_.read_body(body_limit_); }

    // The pool for blocking work and the executor of the request's connection.
    BlockingPool& blocking_pool() { return pool_; }
    const boost::asio::any_io_executor& executor() const { return executor_; }

  private:
    std::string_view method_;
    std::string_view target_;
    const boost::beast::http::fields& headers_;
    BodySource& body_;
    BlockingPool& pool_;
    boost::asio::any_io_executor executor_;
    Extensions extensions_;
    std::uint64_t body_limit_ = 0;
};

}  // namespace tavik::http
