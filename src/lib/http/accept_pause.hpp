// The accept loop's pause after an accept that failed for a lasting cause (out of descriptors,
// say): it lasts a second at most and ends as soon as one of the relay's connections has closed
// its socket, since that freed the descriptor the next accept needs. Without a close it lasts
// the whole second, so a lasting failure never makes the loop spin. Thread-safe: connections
// report their close from any worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tavik::http {

class AcceptPause : public std::enable_shared_from_this<AcceptPause> {
  public:
    // `executor` is the accept loop's; one thread runs it, so the timer needs no lock.
    static std::shared_ptr<AcceptPause> create(boost::asio::any_io_executor executor) {
        return std::shared_ptr<AcceptPause>(new AcceptPause(std::move(executor)));
    }

    // Closes so far. Taken before an accept and handed to wait() when it fails: a close after
    // the accept began may have freed a descriptor too late for it, and then the pause is void.
    std::uint64_t closes() const { return closes_.load(); }

    // On the accept loop's executor: waits until a close counted after `seen`, a second at most.
    boost::asio::awaitable<void> wait(std::uint64_t seen);

    // From any thread, once a connection's socket is closed. Costs a post to the accept loop's
    // executor only while the loop waits.
    void connection_closed();

  private:
    explicit AcceptPause(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

    boost::asio::steady_timer timer_;
    // Both sequentially consistent: the loop sets waiting_ then reads closes_, a connection adds
    // to closes_ then reads waiting_, so at least one of them sees the other's write and a close
    // that races the start of a pause still ends it.
    std::atomic<std::uint64_t> closes_{0};
    std::atomic<bool> waiting_{false};
};

}  // namespace tavik::http
