// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/window_workers.hpp"

#include "support/process_log.hpp"

#include <exception>
#include <string>

namespace zemrak::gui {

// Each job's thread raises a shared flag as its last step; start reads the flags to join ended
// threads without a long wait, while the destructor ignores them and blocks until every job
// returns.
WindowWorkers::~WindowWorkers() {
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

void WindowWorkers::start(const char* what, std::function<void()> body) {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.finished->load()) return false;
        worker.thread.join();  // returns at once: its body is over
        return true;
    });
    // On the heap, since the list moves its entries while the thread still holds the flag.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([what, body = std::move(body), finished] {
        try {
            body();
        } catch (const std::exception& e) {
            process_log::error(std::string(what) + ": " + e.what());
        } catch (...) {
            process_log::error(std::string(what) + ": unknown exception");
        }
        // Reached after a caught exception too, so a failed job is also swept at the next start.
        finished->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
}

}  // namespace zemrak::gui
