// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/panels/info_panel.hpp"

#include "gui/clock.hpp"
#include "gui/info_formats.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_texts.hpp"

#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace zemrak::gui {
namespace {

// Seconds from `start` to now; a clock set back before the start gives 0,
// not a negative time.
double seconds_since(const QDateTime& start) {
    // msecsTo is signed, so a start 2 seconds ahead of the clock yields -2.0, which max turns into
    // 0.0. Dividing by 1000.0 keeps the fraction: 1500 ms becomes 1.5.
    return std::max<double>(0.0, static_cast<double>(start.msecsTo(local_now())) / 1000.0);
}

}  // namespace

// Builds the rows and fills info_labels, through which row() and so the other methods reach the
// value labels.
InfoPanel::InfoPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("info_panel"));
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    // Given the panel as parent, the grid becomes its layout, and labels added to it become the
    // panel's children. That is why they are created without a parent and not deleted here.
    auto* grid = new QGridLayout(this);
    grid->setVerticalSpacing(7);
    // The two arrays run in parallel: value_names[row] is the object name for rows[row]. A new row
    // needs an entry at the same position in both.
    const char* rows[] = {text::kRowToken,     text::kRowStartTime, text::kRowCompleted, text::kRowVolume,
                          text::kRowAlphaFour, text::kRowPnl,       text::kRowAverage,   text::kRowDuration};
    const char* value_names[] = {"info_token",      "info_start_time", "info_completed", "info_volume",
                                 "info_alpha_four", "info_pnl",        "info_average",   "info_duration"};
    int row = 0;
    for (const char* name : rows) {
        QString row_name = QString::fromUtf8(name);
        auto* row_label = new QLabel(row_name + QLatin1Char(':'));
        row_label->setTextFormat(Qt::PlainText);
        grid->addWidget(row_label, row, 0);
        // The PnL row's title is kept because show_own_result changes its words later; the other
        // titles stay as built.
        if (row_name == QString::fromUtf8(text::kRowPnl)) pnl_name_ = row_label;
        // A screen reader reads the value's own text with the row label
        // that names it ("完成次数 3/3"): no accessible name hides the text.
        auto* value = new QLabel(QString::fromUtf8(text::kEmptyValue));
        // Values carry the token list's symbol: shown as text, never as markup.
        value->setTextFormat(Qt::PlainText);
        value->setObjectName(QString::fromLatin1(value_names[row]));
        value->setAccessibleDescription(row_name);
        row_label->setBuddy(value);
        grid->addWidget(value, row, 1);
        // The key has no colon and stays the same when the row's visible title changes.
        info_labels[row_name] = value;
        ++row;
    }
    // The local counter `row` hides the method of that name here, so the call needs `this->`.
    this->row(text::kRowPnl)->setText(QString::fromUtf8(text::kPnlPending));
}

// An unknown name throws std::out_of_range from at(), so a caller gets a label or an exception,
// not a null pointer.
QLabel* InfoPanel::row(const char* name) const { return info_labels.at(QString::fromUtf8(name)); }

void InfoPanel::show_token(const std::string& symbol) {
    row(text::kRowToken)
        ->setText(symbol.empty() ? QString::fromUtf8(text::kEmptyValue) : QString::fromStdString(symbol));
}

void InfoPanel::show_run_started(long long total_cycles) {
    // Puts back the title that show_own_result may have left from the run before.
    pnl_name_->setText(QString::fromUtf8(text::kRowPnl) + QLatin1Char(':'));
    QLabel* pnl_row = row(text::kRowPnl);
    pnl_row->setAccessibleDescription(QString::fromUtf8(text::kRowPnl));
    pnl_row->setStyleSheet(QString::fromUtf8(text::kStyleBlack));
    pnl_row->setText(QString::fromUtf8(text::kPnlRunning));
    // update_info reads the cycle count back from this row's text, so writing 0 here also restarts
    // the count used for the average.
    row(text::kRowCompleted)->setText(QString::fromStdString(completed_text(0, total_cycles)));
    row(text::kRowVolume)->setText(QString::fromStdString(volume_text(Decimal(0))));
    row(text::kRowAlphaFour)->setText(QString::fromStdString(alpha_four_text(Decimal(0))));
    elapsed_time = 0;
    elapsed_at_last_cycle_ = 0;
}

// An optional holding zero is a measured result and is shown as a figure; only an empty one gives
// the placeholder.
void InfoPanel::show_pnl(const std::optional<Decimal>& pnl) {
    pnl_name_->setText(QString::fromUtf8(text::kRowPnl) + QLatin1Char(':'));
    QLabel* pnl_row = row(text::kRowPnl);
    pnl_row->setAccessibleDescription(QString::fromUtf8(text::kRowPnl));
    if (pnl) {
        pnl_row->setStyleSheet(QString::fromStdString(pnl_style(*pnl)));
        pnl_row->setText(QString::fromStdString(pnl_text(*pnl)));
    } else {
        pnl_row->setStyleSheet(QString::fromUtf8(text::kStyleBlack));
        pnl_row->setText(QString::fromUtf8(text::kEmptyValue));
    }
}

// Only the title and the description change: the value is still found under kRowPnl, so show_pnl
// and show_run_started can take the row back.
void InfoPanel::show_own_result(const Decimal& own_result) {
    pnl_name_->setText(QString::fromUtf8(text::kRowOwnResult) + QLatin1Char(':'));
    QLabel* pnl_row = row(text::kRowPnl);
    pnl_row->setAccessibleDescription(QString::fromUtf8(text::kRowOwnResult));
    pnl_row->setStyleSheet(QString::fromStdString(pnl_style(own_result)));
    pnl_row->setText(QString::fromStdString(pnl_text(own_result)));
}

void InfoPanel::update_info(bool running, const std::optional<QDateTime>& start_time, const std::string& symbol) {
    // With no run going elapsed_time is left alone, so the duration row repeats its last value on
    // later calls.
    if (running && start_time) elapsed_time = seconds_since(*start_time);
    // The count has no field of its own: it is parsed from what completed_text wrote, so a change
    // to that format must suit completed_count_of too.
    const long long completed = completed_count_of(row(text::kRowCompleted)->text().toStdString());
    show_token(symbol);
    row(text::kRowStartTime)
        ->setText(start_time ? start_time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                             : QString::fromUtf8(text::kEmptyValue));
    // Uses the time of the last counted cycle, not the running time: with 3 cycles counted at 90 s
    // and the clock now at 120 s, it passes 90 and 3.
    row(text::kRowAverage)->setText(QString::fromStdString(average_text(elapsed_at_last_cycle_, completed)));
    row(text::kRowDuration)->setText(QString::fromStdString(format_duration(elapsed_time)));
}

void InfoPanel::update_summary_data(const CycleSummary& summary, const std::optional<QDateTime>& start_time) {
    // Taken at the moment the cycle is counted; the average row itself changes at the next
    // update_info. Without a start time the earlier value stays.
    if (start_time) elapsed_at_last_cycle_ = seconds_since(*start_time);
    row(text::kRowCompleted)
        ->setText(QString::fromStdString(completed_text(summary.completed_cycles, summary.total_cycles)));
    row(text::kRowVolume)->setText(QString::fromStdString(volume_text(summary.total_trade_volume)));
    row(text::kRowAlphaFour)->setText(QString::fromStdString(alpha_four_text(summary.total_trade_volume)));
}

}  // namespace zemrak::gui
