// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/engine_listener.hpp"

#include <QTextEdit>

#include <vector>

namespace zemrak::gui {

// The log view on the left of the window: read-only, the last 1000 lines,
// each entry's text as plain text with its emoji in a colour emoji font.
class LogView : public QTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // Appends the entries the view shows: SUMMARY ones, and every other
    // level with its time when `every_level`. A view scrolled to its end
    // follows the new lines; one scrolled up stays where it is.
    void append_entries(const std::vector<LogEntry>& entries, bool every_level);
    // The new run's lines are seen even when the log was scrolled up.
    void show_end();

private:
    // Whether the view follows the end: it did when last scrolled, and a
    // change of its size or wrapping (the window shown or resized) keeps it.
    bool following_ = true;
};

}  // namespace zemrak::gui
