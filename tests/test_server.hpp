// Serves a router on 127.0.0.1 with a port the system chose, on a runtime of its own, for as
// long as the object lives.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "http/router.hpp"
#include "http/server.hpp"
#include "runtime.hpp"

namespace tavik::test {

class TestServer {
  public:
    explicit TestServer(std::shared_ptr<const http::Router> router, std::size_t workers = 2,
                        ThreadStarter start_blocking_thread = nullptr)
        : runtime_(Runtime::build(workers, std::move(start_blocking_thread)).value()) {
        using boost::asio::ip::tcp;
        tcp::acceptor acceptor(runtime_->io());
        acceptor.open(tcp::v4());
        acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        acceptor.listen();
        port_ = acceptor.local_endpoint().port();
        http::start_serving(std::move(acceptor), *runtime_, std::move(router));
    }

    std::uint16_t port() const { return port_; }
    Runtime& runtime() { return *runtime_; }

  private:
    std::unique_ptr<Runtime> runtime_;
    std::uint16_t port_ = 0;
};

}  // namespace tavik::test
