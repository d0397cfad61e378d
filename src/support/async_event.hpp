// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <list>

namespace zemrak {

// Wakes every coroutine that waits on it. Loop-thread only.
class Wakeup {
public:
    void notify() {
        for (auto* waiter : waiters_) waiter->cancel();
    }

    // Returns after `timeout` or at the next notify, whichever comes first.
    // Cancellation of the awaiting task throws.
    boost::asio::awaitable<void> wait_for(std::chrono::steady_clock::duration timeout) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, timeout);
        auto position = waiters_.insert(waiters_.end(), &timer);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        waiters_.erase(position);
        auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) {
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        }
    }

private:
    std::list<boost::asio::steady_timer*> waiters_;
};

// An event with set, clear and wait. Loop-thread only.
class AsyncEvent {
public:
    void set() {
        set_ = true;
        wakeup_.notify();
    }
    void clear() { set_ = false; }
    bool is_set() const { return set_; }

    boost::asio::awaitable<void> wait() {
        while (!set_) co_await wakeup_.wait_for(std::chrono::hours(24));
    }

private:
    bool set_ = true;
    Wakeup wakeup_;
};

}  // namespace zemrak
