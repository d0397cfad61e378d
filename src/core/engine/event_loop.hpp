// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>

namespace zemrak {

// The engine's event loop: one thread runs `io`; blocking exchange calls run
// on `pool` and are awaited from the loop.
struct EventLoop {
    boost::asio::io_context io;
    boost::asio::thread_pool pool{4};
};

namespace detail {
// The call lives in this coroutine's own frame, not in a closure that may be
// gone by the time the pool runs it.
template <typename Fn>
auto call_in_frame(Fn fn) -> boost::asio::awaitable<std::invoke_result_t<Fn>> {
    co_return fn();
}
}  // namespace detail

// Runs a blocking call on the pool; the awaiting coroutine resumes on its own
// executor, never on a pool thread.
// A call cannot be interrupted, so the caller's cancellation is not passed to
// it: a cancelled caller waits for the call's end and then sees the
// cancellation at its next wait. (Passed on, it could surface on a pool
// thread, outside any coroutine, and end the process.)
// Callers keep the call in a named local before awaiting: GCC 12 may end a
// temporary of a co_await expression too early.
template <typename Fn>
auto run_blocking(EventLoop& loop, Fn fn) -> boost::asio::awaitable<std::invoke_result_t<Fn>> {
    return boost::asio::co_spawn(
        loop.pool, detail::call_in_frame(std::move(fn)),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

}  // namespace zemrak
