// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/history/trade_history.hpp"

#include <QDialog>

#include <filesystem>
#include <map>
#include <string>

namespace zemrak::gui {

// The history of every copy on the app folder: above, the last 30 days'
// four-fold volume per day (bars stacked by token) with the cost per 1000
// USDT as a line; below, the table per day and token with the day's total.
class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kChartDays = 30;

    // `history`: the journals as read (covering kChartDays); `symbols`: each
    // base asset's symbol, so that rows name "ZETA (ALPHA_101)".
    HistoryDialog(const TradeHistory& history, const std::map<std::string, std::string>& symbols, QWidget* parent);
};

}  // namespace zemrak::gui
