#include "gui/application.hpp"

#include "gui/main_window.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace zemrak::gui {

void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

void open_window(BotGUI& window) {
    window.show();
    window.start_startup_checks();
    window.start_update_timer();
}

void run_application(int argc, char** argv, const std::function<void(BotGUI&)>& after_show) {
    // The process log needs no set-up: it writes INFO and above to standard error.
    QApplication app(argc, argv);
    BotGUI window;
    open_window(window);
    if (after_show) after_show(window);
    end_process(app.exec());
}

}  // namespace zemrak::gui
