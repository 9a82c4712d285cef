// A raw HTTP/1.1 client for tests: writes exact bytes to a loopback listener and reads answers
// back byte for byte, every wait bounded so that a broken server fails the test, not hangs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace tavik::test {

struct RawResponse {
    int status = 0;
    std::string head;  // status line and headers, up to and including the blank line
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n == name)
                return v;
        }
        return std::nullopt;
    }
    // Header names in the order they came, date excluded (its value changes).
    std::vector<std::string> header_names() const {
        std::vector<std::string> names;
        for (const auto& [n, v] : headers)
            names.push_back(n);
        return names;
    }
};

class RawClient {
  public:
    explicit RawClient(std::uint16_t port) : socket_(io_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }

    bool send(std::string_view bytes) {
        boost::system::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(bytes), ec);
        return !ec;
    }

    // Reads one answer; `head_only` for the answer to a HEAD request (no body follows).
    std::optional<RawResponse> read_response(
        bool head_only = false, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(deadline))
                return std::nullopt;
        }
        RawResponse response;
        response.head = pending_.substr(0, end + 4);
        pending_.erase(0, end + 4);
        std::size_t line_end = response.head.find("\r\n");
        const std::string status_line = response.head.substr(0, line_end);
        if (status_line.size() < 12)
            return std::nullopt;
        response.status = std::stoi(status_line.substr(9, 3));
        std::size_t pos = line_end + 2;
        while (pos < response.head.size() - 2) {
            const std::size_t next = response.head.find("\r\n", pos);
            const std::string line = response.head.substr(pos, next - pos);
            const std::size_t colon = line.find(": ");
            response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            pos = next + 2;
        }
        std::size_t length = 0;
        if (auto cl = response.header("content-length"))
            length = std::stoul(*cl);
        if (head_only || response.status == 100)
            length = 0;
        while (pending_.size() < length) {
            if (!read_more(deadline))
                return std::nullopt;
        }
        response.body = pending_.substr(0, length);
        pending_.erase(0, length);
        return response;
    }

    // True when the server closes the connection (after whatever it still sends) in time.
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_more(deadline)) {
        }
        return eof_;
    }

    // Bytes received and not yet taken by read_response.
    const std::string& pending() const { return pending_; }

    boost::asio::ip::tcp::socket& socket() { return socket_; }

  private:
    bool read_more(std::chrono::steady_clock::time_point deadline) {
        if (eof_)
            return false;
        char chunk[65536];
        bool done = false, ok = false;
        socket_.async_read_some(boost::asio::buffer(chunk),
                                [&](boost::system::error_code ec, std::size_t n) {
                                    done = true;
                                    if (ec) {
                                        if (ec != boost::asio::error::operation_aborted) {
                                            eof_ = true;
                                        }
                                        return;
                                    }
                                    pending_.append(chunk, n);
                                    ok = true;
                                });
        io_.restart();
        io_.run_until(deadline);
        if (!done) {
            socket_.cancel();
            io_.restart();
            io_.run();
            return false;
        }
        return ok;
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string pending_;
    bool eof_ = false;
};

}  // namespace tavik::test
