// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/history_dialog.hpp"

#include "config/token_settings.hpp"
#include "gui/window_texts.hpp"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QLabel>
#include <QPen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace zemrak::gui {
namespace {

// Shows a TradeHistory that has already been read as a chart above a table, with a note between
// them when something was skipped. The constructor builds everything once and keeps no reference
// to the history or the symbols. In the chart a day is known by its position, counted anew in each
// loop, so bars, stacked sums and cost points line up only while by_day_and_token and day_totals
// hold the same days in the same order.
QString text_of(const std::string& utf8) { return QString::fromStdString(utf8); }

double number_of(const Decimal& value) { return value.to_double(); }

using Symbols = std::map<std::string, std::string>;

std::string shown_token(const std::string& base_asset, const Symbols& symbols) {
    const auto symbol = symbols.find(base_asset);
    // A base asset missing from symbols is passed on with an empty symbol, so its figures are
    // still shown.
    return token_display_name(symbol == symbols.end() ? std::string() : symbol->second, base_asset);
}

// Bar colours apart from one another and from the cost line's red.
const QColor kTokenColours[] = {QColor(0x3a, 0x7b, 0xd5), QColor(0x4c, 0xaf, 0x50), QColor(0xf2, 0x9d, 0x38),
                                QColor(0x8e, 0x5c, 0xc4), QColor(0x26, 0xa6, 0x9a), QColor(0x9e, 0x9e, 0x9e),
                                QColor(0xc2, 0x8b, 0x5c), QColor(0x5c, 0x6b, 0xc0)};

// Room above the highest figure, so that a single day's point (or an axis
// whose ends meet) is drawn inside the chart, not on its edge; the axis
// starts at 0 unless a figure lies below it.
void fit_axis(QCPAxis* axis, double lowest, double highest) {
    const double low = std::min(lowest, 0.0);
    const double span = highest - low;
    // Figures from 0 to 200 give an axis from 0 to 220, and -5 to 15 gives -5 to 17. With nothing
    // but zeros the span is 0 and the axis runs from 0 to 1, since a range needs two different
    // ends.
    axis->setRange(low, highest + (span > 0 ? span * 0.1 : 1.0));
}

QWidget* history_chart(const TradeHistory& history, const Symbols& symbols) {
    std::set<std::string> tokens;
    for (const auto& [day, by_token] : history.by_day_and_token) {
        for (const auto& [token, figures] : by_token) tokens.insert(token);
    }
    auto* plot = new QCustomPlot;
    plot->setObjectName(QStringLiteral("history_chart"));
    plot->setMinimumHeight(260);
    plot->setAntialiasedElements(QCP::aeAll);

    // One bar a day, oldest first, each token's volume stacked on the last.
    auto day_labels = QSharedPointer<QCPAxisTickerText>::create();
    double key = 0;
    for (const auto& [day, by_token] : history.by_day_and_token) day_labels->addTick(key++, text_of(day.substr(5)));
    const double day_count = key;
    std::vector<double> stacked(static_cast<std::size_t>(day_count), 0.0);
    QCPBars* below = nullptr;
    std::size_t colour = 0;
    for (const std::string& token : tokens) {
        auto* bars = new QCPBars(plot->xAxis, plot->yAxis);
        bars->setName(text_of(shown_token(token, symbols)));
        const QColor& fill = kTokenColours[colour++ % std::size(kTokenColours)];
        bars->setBrush(fill);
        bars->setPen(QPen(fill.darker(130)));
        bars->setWidth(0.6);
        if (below) bars->moveAbove(below);
        key = 0;
        for (const auto& [day, by_token] : history.by_day_and_token) {
            const auto found = by_token.find(token);
            const double volume = found == by_token.end() ? 0.0 : number_of(found->second.fourfold_volume());
            bars->addData(key, volume);
            stacked[static_cast<std::size_t>(key++)] += volume;
        }
        below = bars;
    }

    // The cost per 1000 USDT on its own axis, its points marked; a day
    // without a cost has no point.
    auto* costs = plot->addGraph(plot->xAxis, plot->yAxis2);
    costs->setName(QString::fromUtf8(text::kHistoryCostSeries));
    QPen cost_pen(QColor(0xd0, 0x30, 0x30));
    cost_pen.setWidth(2);
    costs->setPen(cost_pen);
    costs->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 6));
    double lowest_cost = 0;
    double highest_cost = 0;
    key = 0;
    for (const auto& [day, total] : history.day_totals) {
        if (const auto cost = total.cost_per_1000()) {
            const double value = number_of(*cost);
            costs->addData(key, value);
            lowest_cost = std::min(lowest_cost, value);
            highest_cost = std::max(highest_cost, value);
        }
        ++key;
    }

    // The days centred, with room for at least five bars: a single day is
    // not one bar across the whole chart.
    plot->xAxis->setTicker(day_labels);
    plot->xAxis->grid()->setVisible(false);
    // A month of days side by side: their labels slanted, so they do not overlap.
    if (day_count > 12) plot->xAxis->setTickLabelRotation(-45);
    const double half_width = std::max(day_count, 5.0) / 2;
    const double centre = (day_count - 1) / 2;
    plot->xAxis->setRange(centre - half_width, centre + half_width);
    plot->yAxis->setLabel(QString::fromUtf8(text::kHistoryVolumeAxis));
    plot->yAxis2->setLabel(QString::fromUtf8(text::kHistoryCostSeries));
    plot->yAxis2->setVisible(true);
    plot->yAxis2->setNumberFormat(QStringLiteral("f"));
    plot->yAxis2->setNumberPrecision(2);
    fit_axis(plot->yAxis, 0, stacked.empty() ? 0 : *std::max_element(stacked.begin(), stacked.end()));
    fit_axis(plot->yAxis2, lowest_cost, highest_cost);

    // The title above, the legend below the plot.
    plot->plotLayout()->insertRow(0);
    plot->plotLayout()->addElement(
        0, 0,
        new QCPTextElement(
            plot,
            text_of(check_text::fill(text::kHistoryChartTitle, "days", std::to_string(HistoryDialog::kChartDays))),
            QFont(plot->font().family(), plot->font().pointSize() + 1, QFont::Bold)));
    plot->legend->setVisible(true);
    plot->legend->setFillOrder(QCPLegend::foColumnsFirst);
    plot->legend->setBorderPen(Qt::NoPen);
    plot->plotLayout()->addElement(2, 0, plot->legend);
    plot->plotLayout()->setRowStretchFactor(2, 0.001);
    return plot;
}

QTableWidget* history_table(const TradeHistory& history, const Symbols& symbols) {
    auto rows = history_rows(history);
    for (auto& row : rows) {
        // The total row keeps its marker, because the loop below recognises by it which rows to
        // set in bold.
        if (row[1] != kHistoryTotalToken) row[1] = shown_token(row[1], symbols);
    }
    auto* table = new QTableWidget(static_cast<int>(rows.size()), static_cast<int>(std::size(kHistoryColumns)));
    table->setObjectName(QStringLiteral("history_table"));
    QStringList headers;
    for (const char* column : kHistoryColumns) headers << QString::fromUtf8(column);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < table->rowCount(); ++r) {
        const bool total = rows[r][1] == kHistoryTotalToken;
        // Each row must have at least as many fields as kHistoryColumns has headers, since the
        // column index is used on it unchecked.
        for (int c = 0; c < table->columnCount(); ++c) {
            auto* item = new QTableWidgetItem(text_of(rows[r][c]));
            if (c >= 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (total) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            table->setItem(r, c, item);
        }
    }
    // Done after the cells are filled, as the widths are measured from their contents.
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

}  // namespace

HistoryDialog::HistoryDialog(const TradeHistory& history, const Symbols& symbols, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(text::kHistoryTitle));
    resize(760, 600);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(history_chart(history, symbols), 3);
    const std::string skipped = skipped_files_line(history.skipped_files) +
                                (history.skipped_files.empty() || history.skipped_rows == 0 ? "" : "\n") +
                                skipped_rows_line(history.skipped_rows);
    if (!skipped.empty()) {
        // File names come from the folder: shown as they are, never as markup.
        auto* note = new QLabel(text_of(skipped));
        note->setTextFormat(Qt::PlainText);
        note->setObjectName(QStringLiteral("history_skipped"));
        layout->addWidget(note);
    }
    layout->addWidget(history_table(history, symbols), 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(QString::fromUtf8(text::kHistoryClose));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace zemrak::gui
