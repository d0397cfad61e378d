#include "gui/history_dialog.hpp"

#include "config/token_settings.hpp"
#include "gui/window_texts.hpp"

#ifdef ZEMRAK_HISTORY_CHART
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QStackedBarSeries>
#include <QValueAxis>
#endif
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QLabel>
#include <QPen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>
#include <string>

namespace zemrak::gui {
namespace {

QString text_of(const std::string& utf8) { return QString::fromStdString(utf8); }

double number_of(const Decimal& value) { return value.to_double(); }

using Symbols = std::map<std::string, std::string>;

std::string shown_token(const std::string& base_asset, const Symbols& symbols) {
    const auto symbol = symbols.find(base_asset);
    return token_display_name(symbol == symbols.end() ? std::string() : symbol->second, base_asset);
}

#ifdef ZEMRAK_HISTORY_CHART
QWidget* history_chart(const TradeHistory& history, const Symbols& symbols) {
    std::set<std::string> tokens;
    for (const auto& [day, by_token] : history.by_day_and_token) {
        for (const auto& [token, figures] : by_token) tokens.insert(token);
    }
    auto* bars = new QStackedBarSeries;
    bars->setObjectName(QStringLiteral("volume_series"));
    auto* costs = new QLineSeries;
    costs->setObjectName(QStringLiteral("cost_series"));
    costs->setName(QString::fromUtf8(text::kHistoryCostSeries));
    // Apart from every bar colour the theme gives, with its points marked.
    QPen cost_pen(QColor(0xd0, 0x30, 0x30));
    cost_pen.setWidth(2);
    costs->setPen(cost_pen);
    costs->setPointsVisible(true);
    QStringList days;
    for (const auto& [day, by_token] : history.by_day_and_token) days << text_of(day.substr(5));
    for (const std::string& token : tokens) {
        auto* set = new QBarSet(text_of(shown_token(token, symbols)));
        for (const auto& [day, by_token] : history.by_day_and_token) {
            const auto found = by_token.find(token);
            *set << (found == by_token.end() ? 0.0 : number_of(found->second.fourfold_volume()));
        }
        bars->append(set);
    }
    int index = 0;
    for (const auto& [day, total] : history.day_totals) {
        if (const auto cost = total.cost_per_1000()) costs->append(index, number_of(*cost));
        ++index;
    }

    auto* chart = new QChart;
    chart->setTitle(QString::fromStdString(
        check_text::fill(text::kHistoryChartTitle, "days", std::to_string(HistoryDialog::kChartDays))));
    chart->addSeries(bars);
    chart->addSeries(costs);
    auto* day_axis = new QBarCategoryAxis;
    day_axis->append(days);
    auto* volume_axis = new QValueAxis;
    volume_axis->setTitleText(QString::fromUtf8(text::kHistoryVolumeAxis));
    volume_axis->setLabelFormat(QStringLiteral("%.0f"));
    auto* cost_axis = new QValueAxis;
    cost_axis->setTitleText(QString::fromUtf8(text::kHistoryCostSeries));
    cost_axis->setLabelFormat(QStringLiteral("%.2f"));
    chart->addAxis(day_axis, Qt::AlignBottom);
    chart->addAxis(volume_axis, Qt::AlignLeft);
    chart->addAxis(cost_axis, Qt::AlignRight);
    bars->attachAxis(day_axis);
    bars->attachAxis(volume_axis);
    costs->attachAxis(day_axis);
    costs->attachAxis(cost_axis);
    // The line's axis starts at 0 unless a day earned more than it cost.
    if (cost_axis->min() > 0) cost_axis->setMin(0);
    if (volume_axis->min() > 0) volume_axis->setMin(0);
    // Room above the highest figure: a single day's point (or an axis whose
    // ends meet) is drawn inside the chart, not on its edge.
    for (QValueAxis* axis : {volume_axis, cost_axis}) {
        const double span = axis->max() - axis->min();
        axis->setMax(axis->max() + (span > 0 ? span * 0.1 : 1.0));
    }
    chart->legend()->setAlignment(Qt::AlignBottom);

    auto* view = new QChartView(chart);
    view->setObjectName(QStringLiteral("history_chart"));
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(260);
    return view;
}
#else
// A build without Qt Charts says so where the chart would be.
QWidget* history_chart(const TradeHistory&, const Symbols&) {
    auto* note = new QLabel(QString::fromUtf8(text::kHistoryChartMissing));
    note->setObjectName(QStringLiteral("history_chart_missing"));
    note->setAlignment(Qt::AlignCenter);
    return note;
}
#endif

QTableWidget* history_table(const TradeHistory& history, const Symbols& symbols) {
    auto rows = history_rows(history);
    for (auto& row : rows) {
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
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

}  // namespace

HistoryDialog::HistoryDialog(const TradeHistory& history, const Symbols& symbols, QWidget* parent)
    : QDialog(parent) {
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
