// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/async_event.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zemrak {

// A failure that only says the operation was cancelled: how a task ends when
// it is asked to stop, not a fault.
bool is_cancellation(const boost::system::system_error& error);
bool is_cancellation(const std::exception_ptr& error);

// Coroutine tasks that are stopped together: each runs with a cancellation
// signal of its own, the group counts the ones still live and tells its
// failure handler of each that ended by an exception (a cancellation too:
// the handler tells them apart with is_cancellation). The group must outlive
// its tasks: wait_until_ended before it goes. Loop thread only.
class TaskGroup {
public:
    using FailureHandler = std::function<void(const std::string& task, std::exception_ptr error)>;

    void set_failure_handler(FailureHandler handler) { on_failure_ = std::move(handler); }
    // Starts `task` on `io`, named for the failure handler.
    void spawn(boost::asio::io_context& io, const char* name, boost::asio::awaitable<void> task);
    // Asks every task to stop (terminal cancellation); does not wait.
    void cancel_all();
    // Tasks started and not yet ended.
    int live() const { return live_; }
    // Returns once no task is live.
    boost::asio::awaitable<void> wait_until_ended();

private:
    std::vector<std::shared_ptr<boost::asio::cancellation_signal>> signals_;
    int live_ = 0;
    Wakeup task_ended_;
    FailureHandler on_failure_;
};

}  // namespace zemrak
