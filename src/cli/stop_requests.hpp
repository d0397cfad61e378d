#pragma once

#include <functional>

namespace zemrak {

// The operator's requests to stop the runner: SIGINT and SIGTERM on POSIX
// systems, Ctrl+C, Ctrl+Break and closing the console on Windows.
// `block_stop_signals` must run before any other thread starts (POSIX
// delivers the signals to a watcher thread only when every thread blocks
// them); `watch_stop_requests` then calls `first` at the first request and
// `second` at the next one, on a thread of its own.
void block_stop_signals();
void watch_stop_requests(std::function<void()> first, std::function<void()> second);

}  // namespace zemrak
