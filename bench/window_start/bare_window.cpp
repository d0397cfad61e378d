// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick: a bare Qt Widgets window of the program's size, linked
// with Qt Widgets only, shown and painted once.
#include "first_paint.hpp"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(620, 460);
    bench::FirstPaint first_paint;
    window.installEventFilter(&first_paint);
    window.show();
    return app.exec();
}
