// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <optional>

namespace zemrak {

// Unbounded first-in-first-out queue for coroutines of one event loop.
// Not thread-safe: push and pop on the loop's thread only.
// Each push wakes the longest-waiting taker, so several takers share the
// items in turn. Waiting costs no timer per item: one timer per queue serves
// every time limit and is re-armed only when it fires or an earlier limit
// comes, which keeps a busy stream free of timer system calls.
template <typename T>
class AsyncQueue {
public:
    using Clock = std::chrono::steady_clock;

    AsyncQueue() = default;
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;
    // A timer whose time had come may have its handler queued on the loop
    // already, where destroying the timer no longer cancels it: it finds the
    // queue gone through this flag.
    ~AsyncQueue() { *alive_ = false; }

    void push(T item) {
        items_.push_back(std::move(item));
        if (!waiters_.empty()) complete(waiters_.begin(), {});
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
            co_await wait_until(Clock::time_point::max());
        }
    }

    // Absent when `timeout` passes with the queue empty.
    boost::asio::awaitable<std::optional<T>> pop_for(Clock::duration timeout) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            if (auto item = try_pop()) co_return item;
            if (Clock::now() >= deadline) co_return std::nullopt;
            co_await wait_until(deadline);
        }
    }

private:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    struct Waiter {
        Handler handler;
        Clock::time_point deadline;
        boost::asio::cancellation_slot slot;
    };
    using WaiterList = std::list<Waiter>;

    // Returns at a push, at `deadline` (or a little after a later one), or
    // throws on cancellation.
    boost::asio::awaitable<void> wait_until(Clock::time_point deadline) {
        if (!timer_) timer_.emplace(co_await boost::asio::this_coro::executor);
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
            [this, deadline](auto handler) {
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                auto position = waiters_.insert(waiters_.end(), Waiter{Handler(std::move(handler)), deadline, slot});
                if (slot.is_connected()) {
                    slot.assign([this, position](boost::asio::cancellation_type) {
                        position->slot = {};  // the slot is running this very handler
                        complete(position, boost::asio::error::operation_aborted);
                    });
                }
                arm_timer(deadline);
            },
            boost::asio::use_awaitable);
    }

    void complete(typename WaiterList::iterator position, boost::system::error_code ec) {
        Handler handler = std::move(position->handler);
        if (position->slot.is_connected()) position->slot.clear();
        waiters_.erase(position);
        // Resumed from the loop, never from inside push or a cancellation.
        boost::asio::post(timer_->get_executor(),
                          [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
    }

    void arm_timer(Clock::time_point deadline) {
        if (deadline == Clock::time_point::max() || deadline >= timer_expiry_) return;
        timer_expiry_ = deadline;
        timer_->expires_at(deadline);
        timer_->async_wait([this, alive = alive_](boost::system::error_code ec) {
            if (ec == boost::asio::error::operation_aborted || !*alive) return;  // re-armed, or the queue is gone
            on_timer();
        });
    }

    void on_timer() {
        timer_expiry_ = Clock::time_point::max();
        auto now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            auto current = it++;
            if (current->deadline <= now) {
                complete(current, {});
            } else {
                next = std::min(next, current->deadline);
            }
        }
        arm_timer(next);
    }

    std::deque<T> items_;
    WaiterList waiters_;
    std::optional<boost::asio::steady_timer> timer_;
    Clock::time_point timer_expiry_ = Clock::time_point::max();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zemrak
