// The serving loop: accepts connections for ever and serves each one, on the runtime's worker
// threads, as a persistent HTTP/1.1 connection dispatched through a router. No connection
// time-outs; HTTP/2 is not offered. A failure ends its own connection only.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "http/router.hpp"

namespace tavik {
class Runtime;
}

namespace tavik::http {

// Largest request head (request line and headers) read; a longer one is answered 431.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

// Starts the accept loop on the acceptor's own executor and returns at once. Every accepted
// connection gets a task of its own on the runtime's worker threads.
void start_serving(boost::asio::ip::tcp::acceptor acceptor, Runtime& runtime,
                   std::shared_ptr<const Router> router);

}  // namespace tavik::http
