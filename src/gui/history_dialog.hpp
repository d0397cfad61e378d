#pragma once

#include "core/trade_history.hpp"

#include <QDialog>

#include <filesystem>

namespace zemrak::gui {

// The history of every copy on the app folder: above, the last 30 days'
// four-fold volume per day (bars stacked by token) with the cost per 1000
// USDT as a line; below, the table per day and token with the day's total.
class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kChartDays = 30;

    HistoryDialog(const std::filesystem::path& folder, QWidget* parent);
};

}  // namespace zemrak::gui
