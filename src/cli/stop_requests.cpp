#include "cli/stop_requests.hpp"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#else
#include <pthread.h>
#include <signal.h>

#include <thread>
#endif

namespace zemrak {

#if defined(_WIN32)
namespace {
std::function<void()> on_first;
std::function<void()> on_second;
std::atomic<int> requests{0};

BOOL WINAPI console_handler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // A closed console ends the process moments after this returns: no sweep
    // can run, so it is a forced end.
    if (event == CTRL_CLOSE_EVENT || requests.fetch_add(1) != 0) {
        on_second();
    } else {
        on_first();
    }
    return TRUE;
}
}  // namespace

void block_stop_signals() {}

void watch_stop_requests(std::function<void()> first, std::function<void()> second) {
    on_first = std::move(first);
    on_second = std::move(second);
    SetConsoleCtrlHandler(console_handler, TRUE);
}
#else
namespace {
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
}  // namespace

void block_stop_signals() {
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void watch_stop_requests(std::function<void()> first, std::function<void()> second) {
    std::thread([first = std::move(first), second = std::move(second)] {
        sigset_t signals = stop_signals();
        int received = 0;
        sigwait(&signals, &received);
        first();
        sigwait(&signals, &received);
        second();
    }).detach();
}
#endif

}  // namespace zemrak
