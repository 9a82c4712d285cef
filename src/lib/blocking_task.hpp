// Running a blocking job on the pool and awaiting its value from a coroutine without blocking a
// worker thread. The job owns its inputs; if the awaiting side goes away first, the job still
// runs to its end and its value is dropped unseen.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking_pool.hpp"
#include "fatal_error.hpp"
#include "result.hpp"

namespace tavik {

template <class T>
class BlockingTask {
  public:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                       std::optional<T>)>;

    explicit BlockingTask(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

    // The job's value, or nothing when the job ended abnormally (its report is written).
    boost::asio::awaitable<std::optional<T>> wait() {
        auto [ec, value] =
            co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec)
            co_return std::nullopt;
        co_return std::move(value);
    }

  private:
    std::shared_ptr<Channel> channel_;
};

// Starts `job` on a pool thread; fails with the system's description when no thread can run it.
template <class Job, class T = std::invoke_result_t<Job&>>
Result<BlockingTask<T>, std::string> spawn_blocking(BlockingPool& pool,
                                                    const boost::asio::any_io_executor& executor,
                                                    Job job) {
    auto channel = std::make_shared<typename BlockingTask<T>::Channel>(executor, 1);
    auto submitted = pool.submit([channel, job = std::move(job)]() mutable {
        std::optional<T> value;
        try {
            value.emplace(job());
        } catch (const std::exception& e) {
            report_fatal(e.what());
        } catch (...) {
            report_fatal("blocking task failed");
        }
        channel->try_send(boost::system::error_code{}, std::move(value));
    });
    if (!submitted)
        return Err{std::move(submitted).error()};
    return BlockingTask<T>(std::move(channel));
}

}  // namespace tavik
