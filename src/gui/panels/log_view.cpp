// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/panels/log_view.hpp"

#include "gui/clock.hpp"
#include "gui/emoji_runs.hpp"
#include "gui/window_texts.hpp"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace zemrak::gui {

LogView::LogView(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("log_output"));
    setAccessibleName(QString::fromUtf8(text::kLogViewName));
    setReadOnly(true);
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    document()->setMaximumBlockCount(1000);
    // A log is never undone; an undo history would grow with every line.
    document()->setUndoRedoEnabled(false);
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { following_ = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following_) bar->setValue(maximum);
    });
}

void LogView::append_entries(const std::vector<LogEntry>& entries, bool every_level) {
    QScrollBar* bar = verticalScrollBar();
    const bool showed_end = following_;
    QTextCharFormat emoji_format;
    emoji_format.setFontFamilies(emoji_font_families());
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    for (const LogEntry& entry : entries) {
        if (!every_level && entry.level != text::kSummaryLevel) continue;
        // Debug lines come fast and many: each carries its time.
        if (entry.level != text::kSummaryLevel) {
            cursor.insertText(local_now().toString(QStringLiteral("HH:mm:ss ")), QTextCharFormat());
        }
        // Plain text: nothing in a line is markup. Emoji get a colour
        // emoji font, the rest the view's own.
        for (const TextRun& run : emoji_runs(QString::fromStdString(entry.text))) {
            cursor.insertText(run.text, run.emoji ? emoji_format : QTextCharFormat());
        }
        cursor.insertText(QString(QLatin1Char('\n')), QTextCharFormat());
    }
    if (showed_end) bar->setValue(bar->maximum());
}

void LogView::show_end() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

}  // namespace zemrak::gui
