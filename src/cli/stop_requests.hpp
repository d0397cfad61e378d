// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace zemrak {

// The operator's and the system's requests to stop the runner: SIGINT,
// SIGTERM and SIGHUP on POSIX systems (a write to a closed standard output
// is an error the runner tolerates, not a signal that ends it); Ctrl+C,
// Ctrl+Break, the console's close, log-off and shutdown on Windows.
//
// `hear_stop_requests` runs first in `main`, before any other thread starts
// (POSIX delivers the signals to the watcher thread only when every thread
// blocks them). Until a run takes the requests over, a request ends the
// process at once with kStoppedBeforeStartExit: nothing was placed yet.
inline constexpr int kStoppedBeforeStartExit = 130;
void hear_stop_requests();

// From now on the first request calls `stop` (`urgent`: the system ends
// the process within seconds, as Windows does after the console's close,
// log-off and shutdown events) and the next one `force`, each on a thread of
// their own. After an urgent request whose run has not ended in the time
// the system allows, `force` is called too: it says what may be left.
void hand_stop_requests_to(std::function<void(bool urgent)> stop, std::function<void()> force);

// A request from another process (`zemrak-cli stop`), taken as Ctrl+C is.
void take_stop_request();

// The run has ended: an urgent request, which holds the process open while
// the run sweeps, may let the system end it.
void note_run_ended();

}  // namespace zemrak
