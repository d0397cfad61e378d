#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <list>
#include <optional>

namespace zemrak {

// Unbounded first-in-first-out queue for coroutines of one event loop.
// Not thread-safe: push and pop on the loop's thread only.
template <typename T>
class AsyncQueue {
public:
    void push(T item) {
        items_.push_back(std::move(item));
        for (auto* waiter : waiters_) waiter->cancel();
    }

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

    std::optional<T> try_pop() {
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Waits as long as needed. Cancellation of the awaiting task throws.
    boost::asio::awaitable<T> pop() {
        for (;;) {
            if (auto item = try_pop()) co_return std::move(*item);
            co_await wait_until(std::chrono::steady_clock::time_point::max());
        }
    }

    // Absent when `timeout` passes with the queue empty.
    boost::asio::awaitable<std::optional<T>> pop_for(std::chrono::steady_clock::duration timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto item = try_pop()) co_return item;
            if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
            co_await wait_until(deadline);
        }
    }

private:
    boost::asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
        auto position = waiters_.insert(waiters_.end(), &timer);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        waiters_.erase(position);
        auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) {
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        }
    }

    std::deque<T> items_;
    std::list<boost::asio::steady_timer*> waiters_;
};

}  // namespace zemrak
