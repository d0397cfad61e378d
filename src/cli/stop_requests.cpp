// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/stop_requests.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#endif

namespace zemrak {

namespace {

constexpr const char* kStoppedBeforeStartLine = "⏹ 已收到停止请求，尚未下单，已退出。\n";

struct Requests {
    std::mutex mutex;
    std::condition_variable ended_changed;
    std::function<void(bool)> stop;
    std::function<void()> force;
    int heard = 0;
    bool run_ended = false;
};

Requests& requests() {
    static Requests* shared = new Requests();  // outlives every thread that may still signal
    return *shared;
}

void end_unstarted() {
#if defined(_WIN32)
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kStoppedBeforeStartLine,
              static_cast<DWORD>(std::char_traits<char>::length(kStoppedBeforeStartLine)), &written, nullptr);
#else
    // A closed output is no reason not to end.
    [[maybe_unused]] const ssize_t written =
        ::write(STDOUT_FILENO, kStoppedBeforeStartLine, std::char_traits<char>::length(kStoppedBeforeStartLine));
#endif
    std::_Exit(kStoppedBeforeStartExit);
}

// One request: the run's stop, its forced end, or (before a run took the
// requests) the end of the process. Only a request the operator repeats
// (`may_force`) forces the end: a log-out sends SIGHUP right after SIGTERM,
// and the system's end events come after a Ctrl+C too.
void take_request(bool urgent, bool may_force) {
    Requests& shared = requests();
    std::function<void(bool)> stop;
    std::function<void()> force;
    {
        std::lock_guard lock(shared.mutex);
        if (!shared.stop) end_unstarted();
        if (shared.heard == 0 || urgent) {
            // An urgent request after a stop: the sweep under way keeps the
            // seconds the system allows.
            stop = shared.stop;
        } else if (may_force) {
            force = shared.force;
        }
        ++shared.heard;
    }
    if (stop) stop(urgent);
    if (force) force();
}

}  // namespace

void hand_stop_requests_to(std::function<void(bool urgent)> stop, std::function<void()> force) {
    Requests& shared = requests();
    std::lock_guard lock(shared.mutex);
    shared.stop = std::move(stop);
    shared.force = std::move(force);
}

void take_stop_request() { take_request(false, false); }

void note_run_ended() {
    Requests& shared = requests();
    std::lock_guard lock(shared.mutex);
    shared.run_ended = true;
    shared.ended_changed.notify_all();
}

#if defined(_WIN32)
namespace {
// Windows ends a console process about five seconds after it is told of the
// console's close, a log-off or a shutdown, or at once when the handler
// returns: the handler asks the run to stop at once and holds the process
// while the run cancels and sweeps, within that time.
constexpr std::chrono::milliseconds kSystemEndAllowance{4500};

BOOL WINAPI console_handler(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: take_request(false, true); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            take_request(true, false);
            Requests& shared = requests();
            std::function<void()> left;
            {
                std::unique_lock lock(shared.mutex);
                const bool ended =
                    shared.ended_changed.wait_for(lock, kSystemEndAllowance, [&] { return shared.run_ended; });
                if (!ended) left = shared.force;
            }
            // The sweep did not end in time: say what may be left (the log
            // file keeps it once the console is gone) and end here.
            if (left) left();
            return TRUE;
        }
        default: return FALSE;
    }
}
}  // namespace

void hear_stop_requests() { SetConsoleCtrlHandler(console_handler, TRUE); }
#else
namespace {
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}
}  // namespace

void hear_stop_requests() {
    // `| tee log` and a closed terminal: writes fail, the run goes on.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([] {
        sigset_t watched = stop_signals();
        for (;;) {
            int received = 0;
            if (sigwait(&watched, &received) == 0) take_request(false, received != SIGHUP);
        }
    }).detach();
}
#endif

}  // namespace zemrak
