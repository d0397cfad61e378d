// SPDX-License-Identifier: GPL-3.0-or-later
// The program's window started as the program starts it (application, Qt's
// translation, settings, the window built and opened), painted once. With
// --phases it also prints when each step was done.
#include "first_paint.hpp"

#include "config/deployment_settings.hpp"
#include "gui/application.hpp"
#include "gui/main_window.hpp"
#include "gui/qt_translation.hpp"

#include <QApplication>

#include <cstring>

int main(int argc, char** argv) {
    const bool phases = argc > 1 && std::strcmp(argv[1], "--phases") == 0;
    auto phase = [&](const char* name) {
        if (phases) std::printf("%s %lld\n", name, bench::monotonic_microseconds());
    };
    phase("main");
    QApplication app(argc, argv);
    phase("application");
    zemrak::gui::install_qt_translation(app);
    phase("translation");
    zemrak::deployment_settings();
    zemrak::gui::BotGUI window;
    phase("window_built");
    bench::FirstPaint first_paint;
    window.installEventFilter(&first_paint);
    zemrak::gui::open_window(window);
    phase("window_opened");
    app.exec();
    // Past the first paint: end at once, as the program's own end does.
    zemrak::gui::end_process(0);
}
