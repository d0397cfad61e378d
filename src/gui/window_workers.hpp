// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zemrak::gui {

// The window's workers: clock synchronisation, start-up checks, session
// capture, proxy check and history reading, one blocking job each. Finished
// ones are joined when the next starts, the rest when this is destroyed (the
// program itself ends first). Every job is bounded in time (requests by
// their time-outs, time commands by their limit). Window thread only.
class WindowWorkers {
public:
    WindowWorkers() = default;
    ~WindowWorkers();
    WindowWorkers(const WindowWorkers&) = delete;
    WindowWorkers& operator=(const WindowWorkers&) = delete;

    // Runs `body` on a new thread; what it throws goes to the process log
    // after `what`.
    void start(const char* what, std::function<void()> body);
    // Workers not yet joined (tests).
    std::size_t count() const { return workers_.size(); }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Worker> workers_;
};

}  // namespace zemrak::gui
