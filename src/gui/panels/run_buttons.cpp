// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/panels/run_buttons.hpp"

#include "gui/panels/form_widgets.hpp"
#include "gui/window_texts.hpp"

#include <QHBoxLayout>
#include <QPushButton>

namespace zemrak::gui {

RunButtons::RunButtons(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("run_buttons"));
    btn_parse_headers = button("btn_parse_headers", text::kParseHeadersButton);
    btn_start = button("btn_start", text::kStartButton);
    btn_pause = button("btn_pause", text::kPauseButton);
    btn_stop = button("btn_stop", text::kStopButton);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // As close together as the control panel's rows.
    row->setSpacing(4);
    for (QPushButton* b : {btn_parse_headers, btn_start, btn_pause, btn_stop}) {
        b->setFixedHeight(40);
        row->addWidget(b);
    }
    btn_pause->setEnabled(false);
    btn_stop->setEnabled(false);
}

void RunButtons::show_run_state(RunState state) {
    btn_start->setEnabled(state == RunState::Idle);
    // A pasted session rewrites config.json: not under a run.
    btn_parse_headers->setEnabled(state == RunState::Idle);
    // The pause button turns at once; until the engine has paused its
    // tooltip says the pause comes after the cycle at work.
    const bool pause_asked = state == RunState::Pausing || state == RunState::Paused;
    const bool controllable = state == RunState::Running || pause_asked;
    btn_pause->setEnabled(controllable);
    btn_stop->setEnabled(controllable);
    btn_pause->setToolTip(state == RunState::Pausing ? QString::fromUtf8(text::kPausingTooltip) : QString());
    // Stopping and the sweep keep the pause button's words (disabled) as
    // they were, and the sweep the stop button's.
    // A screen reader names the button by what it does now.
    if (state != RunState::Stopping && state != RunState::Sweeping) {
        btn_pause->setText(QString::fromUtf8(pause_asked ? text::kResumeButton : text::kPauseButton));
        btn_pause->setAccessibleName(btn_pause->text());
    }
    if (state != RunState::Sweeping) {
        btn_stop->setText(QString::fromUtf8(state == RunState::Stopping ? text::kStoppingButton : text::kStopButton));
    }
}

}  // namespace zemrak::gui
