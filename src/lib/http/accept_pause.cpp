#include "http/accept_pause.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavik::http {

namespace asio = boost::asio;

// Long enough that a failure that stays costs nothing, short enough that a descriptor freed by
// something other than the relay's own connections is found again soon.
constexpr auto kLongestPause = std::chrono::seconds(1);

asio::awaitable<void> AcceptPause::wait(std::uint64_t seen) {
    waiting_.store(true);
    if (closes_.load() == seen) {
        timer_.expires_after(kLongestPause);
        // Cancelled by a close: the early end is the point, not an error.
        co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    waiting_.store(false);
}

void AcceptPause::connection_closed() {
    closes_.fetch_add(1);
    // The plain load keeps a close outside a pause to a read; the exchange lets only the first
    // close of a pause post its end.
    if (waiting_.load() && waiting_.exchange(false)) {
        // A late cancel finds the timer idle or ends a later pause early: one more accept
        // tried for one more close, never a spin.
        asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }
}

}  // namespace tavik::http
