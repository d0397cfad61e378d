// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/run_controller.hpp"

#include <QWidget>

class QPushButton;

namespace zemrak::gui {

// The row of big buttons under the control panel's fields: the session
// paste, then start, pause / resume and stop of a run.
class RunButtons : public QWidget {
    Q_OBJECT
public:
    explicit RunButtons(QWidget* parent = nullptr);

    QPushButton* parse_headers_button() const { return btn_parse_headers; }
    QPushButton* start_button() const { return btn_start; }
    QPushButton* pause_button() const { return btn_pause; }
    QPushButton* stop_button() const { return btn_stop; }

public slots:
    // The buttons as the run state asks.
    void show_run_state(zemrak::gui::RunState state);

private:
    QPushButton* btn_parse_headers = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_stop = nullptr;
};

}  // namespace zemrak::gui
