// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/task_group.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>

#include <chrono>

namespace zemrak {

namespace asio = boost::asio;

bool is_cancellation(const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
}

// Rethrowing is how the type inside an exception_ptr is reached. `error` must not be null, as
// std::rethrow_exception requires an exception to throw.
bool is_cancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return is_cancellation(e);
    } catch (...) {
        return false;
    }
}

void TaskGroup::spawn(asio::io_context& io, const char* name, asio::awaitable<void> task) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    // The task's slot refers into the signal, so the group keeps the signal alive for as long as
    // the task may use it.
    signals_.push_back(signal);
    ++live_;
    // The count is raised before the start, so the decrement in the completion handler always has
    // its match. That handler keeps `this` and the bare `name` pointer, so both must outlive the
    // task; a string literal serves for the name.
    asio::co_spawn(io, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [this, name](std::exception_ptr error) {
                       --live_;
                       task_ended_.notify();
                       if (error && on_failure_) on_failure_(name, error);
                   }));
}

void TaskGroup::cancel_all() {
    for (auto& signal : signals_) signal->emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> TaskGroup::wait_until_ended() {
    // Woken at every task's end; the time-out only bounds a missed wake.
    while (live_ > 0) co_await task_ended_.wait_for(std::chrono::milliseconds(100));
}

}  // namespace zemrak
