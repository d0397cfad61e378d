// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's start and end with workers that never finish, for
// the shutdown test: a blocked QThread owned by the window, a blocked
// std::thread in a static object and a thread that keeps sending log lines
// through the emitter. Any destructor run under them ends the process with
// an abort instead of the event loop's code.

#include "gui/application.hpp"
#include "gui/main_window.hpp"
#include "gui/signal_emitter.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <thread>

namespace {

void block_forever() {
    std::promise<void> never;
    never.get_future().wait();
}

std::thread blocked_worker;
std::thread chatty_worker;

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "close";
    zemrak::gui::run_application(argc, argv, [mode](zemrak::gui::BotGUI& window) {
        QThread* worker = QThread::create(block_forever);
        worker->setParent(&window);
        worker->start();
        blocked_worker = std::thread(block_forever);
        zemrak::gui::SignalEmitter* emitter = window.emitter();
        chatty_worker = std::thread([emitter] {
            for (;;) {
                emitter->log_entries({{"SUMMARY", "tick"}});
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // Left in the buffer: only the end's flush brings it out.
        std::cout << "window shown";
        if (mode == "close") {
            QTimer::singleShot(300, &window, &QWidget::close);
        } else {
            QTimer::singleShot(300, [] { QCoreApplication::exit(7); });
        }
    });
}
