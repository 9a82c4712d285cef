#include "http/server.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "ascii.hpp"
#include "fatal_error.hpp"
#include "http/accept_pause.hpp"
#include "http/body_framing.hpp"
#include "http/chunk_framing.hpp"
#include "http/limited_body.hpp"
#include "runtime.hpp"

namespace tavik::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// After an answer that ends the connection, the client may still be sending the body we did
// not read. Closing at once would make the system reset the connection and could destroy the
// answer in flight, so the rest is read and dropped for a short while first.
constexpr auto kLingerTime = std::chrono::seconds(2);

// Room in the read buffer while a body streams in, so that a large body arrives in reads of
// this size rather than in the few hundred bytes a request head needs. Given back afterwards.
constexpr std::size_t kBodyReadBufferBytes = 64 * 1024;

// Completion condition of an answer's write: every send is offered all that is left of it.
// Asio's default offers 64 KiB at a time; each such send ends in a short segment, and the
// system holds the next short one back until the peer acknowledges the first, which a peer
// that delays its acknowledgements does only after tens of milliseconds.
std::size_t all_that_remains(const error_code& ec, std::size_t) {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

// The date header changes once a second; each connection formats it at most that often.
class DateCache {
  public:
    std::string_view now() {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        if (seconds != second_) {
            second_ = seconds;
            text_ = http_date(seconds);
        }
        return text_;
    }

  private:
    std::int64_t second_ = -1;
    std::string text_;
};

class Connection final : public BodySource {
  public:
    explicit Connection(tcp::socket socket) : socket_(std::move(socket)) {}

    asio::awaitable<void> run(const Router& router, BlockingPool& pool);
    asio::awaitable<BodyRead> read_body(std::uint64_t limit) override;

  private:
    bool starts_with_http2_preface() const {
        static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n";
        const auto data = buffer_.cdata();
        const std::string_view seen(static_cast<const char*>(data.data()), data.size());
        return seen.substr(0, kPreface.size()) == kPreface;
    }
    asio::awaitable<bool> write(const Response& response, bool head_only,
                                ConnectionHeader connection);
    // Reads the body to its end through the parser, holding its framing to its bounds.
    asio::awaitable<BodyRead> read_rest_of_body();
    asio::awaitable<void> drain();
    asio::awaitable<void> linger_close();

    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<LimitedStringBody>> parser_;
    bool body_failed_ = false;
    ChunkCursor chunk_;  // the parser calls it back, so it lives as long as the parser
    DateCache date_;
};

asio::awaitable<void> Connection::run(const Router& router, BlockingPool& pool) {
    for (;;) {
        parser_.emplace();
        parser_->header_limit(kMaxHeadBytes);
        // The router's limit applies only when a handler reads the body, and then to the bytes
        // as they arrive (the body type holds it), never to a declared length or chunk size.
        parser_->body_limit(boost::none);
        body_failed_ = false;

        auto [ec, n] = co_await bhttp::async_read_header(socket_, buffer_, *parser_, kNoThrow);
        if (ec && starts_with_http2_preface())
            co_return;  // HTTP/2 is not offered: no answer
        if (ec) {
            if (ec == bhttp::error::header_limit) {
                co_await write(Response::empty(431), false, ConnectionHeader::close);
            } else if (ec.category() ==
                           bhttp::make_error_code(bhttp::error::bad_target).category() &&
                       ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                co_await write(Response::empty(400), false, ConnectionHeader::close);
            }
            co_return;
        }
        const auto& message = parser_->get();
        if (message.version() != 10 && message.version() != 11) {
            co_await write(Response::empty(505), false, ConnectionHeader::close);
            co_return;
        }
        // Where the body ends is unknown, so nothing after this head may be read as a request.
        if (!body_framing_is_sound(message.base(), message.version(), parser_->chunked())) {
            if (co_await write(Response::empty(400), false, ConnectionHeader::close))
                co_await linger_close();
            co_return;
        }

        Request request(message.method_string(), message.target(), message.base(), *this, pool,
                        socket_.get_executor());
        Response response = co_await router.dispatch(request);
        if (response.close_without_answer)
            co_return;

        const bool keep_alive = parser_->keep_alive() && parser_->is_done() && !body_failed_;
        ConnectionHeader connection = ConnectionHeader::none;
        if (!keep_alive) {
            connection = ConnectionHeader::close;
        } else if (message.version() == 10) {
            connection = ConnectionHeader::keep_alive;
        }
        const bool sent = co_await write(response, message.method_string() == "HEAD", connection);
        if (!sent)
            co_return;
        if (!keep_alive) {
            co_await linger_close();
            co_return;
        }
    }
}

asio::awaitable<BodyRead> Connection::read_body(std::uint64_t limit) {
    auto& parser = *parser_;
    if (!parser.is_done()) {
        const auto expect = parser.get().find(bhttp::field::expect);
        // An HTTP/1.0 client knows no interim answer.
        if (parser.get().version() >= 11 && expect != parser.get().end() &&
            iequals_ascii(expect->value(), "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kNoThrow);
            if (ec) {
                body_failed_ = true;
                co_return BodyRead::failure(ec.message());
            }
        }
        parser.get().body().limit = limit;
        body_failed_ = true;  // until the read completes
        buffer_.reserve(kBodyReadBufferBytes);
        BodyRead read = co_await read_rest_of_body();
        buffer_.shrink_to_fit();
        if (read.outcome != BodyRead::Outcome::complete)
            co_return read;
        body_failed_ = false;
    }
    co_return BodyRead{BodyRead::Outcome::complete, std::move(parser.get().body().bytes), {}};
}

asio::awaitable<BodyRead> Connection::read_rest_of_body() {
    auto& parser = *parser_;
    const bool chunked = parser.chunked();
    chunk_ = {};
    parser.on_chunk_header(chunk_);
    // One step at a time, so that every chunk header is checked before the parser takes it.
    parser.eager(false);
    while (!parser.is_done()) {
        if (buffer_.size() > 0) {
            const asio::const_buffer data = buffer_.cdata();
            const bool in_data = chunk_.data_left > 0;
            if (chunked && !in_data) {
                const ChunkFraming framing = check_chunk_framing(
                    {static_cast<const char*>(data.data()), data.size()}, chunk_.after_data);
                if (framing != ChunkFraming::fits)
                    co_return BodyRead::failure(std::string(framing_error_text(framing)));
            }
            error_code ec;
            const std::size_t used = parser.put(data, ec);
            buffer_.consume(used);
            if (in_data)
                chunk_.took_data(used);
            if (ec == bhttp::error::body_limit)
                co_return BodyRead{BodyRead::Outcome::too_large, {}, {}};
            if (ec && ec != bhttp::error::need_more)
                co_return BodyRead::failure(ec.message());
            if (!ec)
                continue;
        }
        const std::size_t room = boost::beast::read_size(buffer_, kBodyReadBufferBytes);
        auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(room), kNoThrow);
        buffer_.commit(n);
        if (ec == asio::error::eof) {
            error_code ended;
            parser.put_eof(ended);
            if (ended)
                co_return BodyRead::failure(ended.message());
        } else if (ec) {
            co_return BodyRead::failure(ec.message());
        }
    }
    co_return BodyRead{};
}

asio::awaitable<bool> Connection::write(const Response& response, bool head_only,
                                        ConnectionHeader connection) {
    const std::string head = serialize_head(response, date_.now(), connection);
    std::array<asio::const_buffer, 2> buffers{
        asio::buffer(head),
        asio::buffer(response.body.data(), head_only ? 0 : response.body.size())};
    // Head and body go to the system together, as one answer.
    auto [ec, n] = co_await asio::async_write(socket_, buffers, all_that_remains, kNoThrow);
    co_return !ec;
}

asio::awaitable<void> Connection::drain() {
    std::array<char, 16384> sink;
    for (;;) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink), kNoThrow);
        if (ec)
            co_return;
    }
}

asio::awaitable<void> Connection::linger_close() {
    using namespace asio::experimental::awaitable_operators;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    asio::steady_timer timer(socket_.get_executor(), kLingerTime);
    co_await (drain() || timer.async_wait(asio::use_awaitable));
}

void report_failure(std::exception_ptr failure) {
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        report_fatal(e.what());
    } catch (...) {
        report_fatal("unknown error while serving a connection");
    }
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                       BlockingPool& pool, std::weak_ptr<AcceptPause> pause) {
    {
        Connection connection(std::move(socket));
        std::exception_ptr failure;
        try {
            co_await connection.run(*router, pool);
        } catch (...) {
            failure = std::current_exception();
        }
        // Reported while the socket is still open, so the report precedes the close.
        report_failure(failure);
    }
    // Only now is the descriptor free that a paused accept waits for. The handle is weak: a
    // connection that outlives the accept loop (a runtime being torn down) must not end up the
    // last holder of a timer whose event loop is gone.
    if (const auto held = pause.lock())
        held->connection_closed();
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, Runtime& runtime,
                                  std::shared_ptr<const Router> router) {
    const auto pause = AcceptPause::create(acceptor.get_executor());
    for (;;) {
        const auto closes = pause->closes();
        auto [ec, accepted] = co_await acceptor.async_accept(runtime.next_io(), kNoThrow);
        if (ec) {
            if (ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
                ec == asio::error::connection_aborted) {
                continue;
            }
            // Anything else (out of descriptors, say) may persist: do not spin on it.
            co_await pause->wait(closes);
            continue;
        }
        tcp::socket socket(std::move(accepted));
        auto executor = socket.get_executor();
        asio::co_spawn(executor,
                       serve_connection(std::move(socket), router, runtime.blocking_pool(), pause),
                       report_failure);
    }
}

// The accept loop is the server: a relay whose loop failed would live on without accepting,
// so its failure ends the process like any fatal error of the main thread.
void end_on_failure(std::exception_ptr failure) {
    if (!failure)
        return;
    report_failure(failure);
    std::fflush(stdout);
    std::_Exit(kFatalExitStatus);
}

}  // namespace

void start_serving(tcp::acceptor acceptor, Runtime& runtime, std::shared_ptr<const Router> router) {
    auto executor = acceptor.get_executor();
    asio::co_spawn(executor, accept_loop(std::move(acceptor), runtime, std::move(router)),
                   end_on_failure);
}

}  // namespace tavik::http
