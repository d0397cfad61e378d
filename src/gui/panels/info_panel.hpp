// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"

#include <QDateTime>
#include <QFrame>
#include <QString>

#include <map>
#include <optional>
#include <string>

class QLabel;

namespace zemrak::gui {

struct CycleSummary;

// The info panel under the control panel: one row per figure of the latest
// run, its name on the left and its value on the right.
class InfoPanel : public QFrame {
    Q_OBJECT
public:
    explicit InfoPanel(QWidget* parent = nullptr);

    // The value label of a row, by its name without the colon ("累计盈亏").
    QLabel* row(const char* name) const;

    // "交易币种": the chosen token's symbol, "-" for none.
    void show_token(const std::string& symbol);
    // A confirmed start: the PnL is being made, the figures are the new run's.
    void show_run_started(long long total_cycles);
    // The run's PnL in green or red; "-" when none could be measured.
    void show_pnl(const std::optional<Decimal>& pnl);
    // With other copies trading on the account the wallet's change is not
    // this run's: the row shows the run's own result, named so.
    void show_own_result(const Decimal& own_result);
    // The once-a-second tick: the token, the start time, the average per
    // cycle and the running time (which stands still when no run goes).
    void update_info(bool running, const std::optional<QDateTime>& start_time, const std::string& symbol);
    // A counted cycle: the completed count, the volume and its four-fold.
    void update_summary_data(const CycleSummary& summary, const std::optional<QDateTime>& start_time);

private:
    // Row name (without its colon) -> value label.
    std::map<QString, QLabel*> info_labels;
    QLabel* pnl_name_ = nullptr;
    // Seconds since the run's start, as last shown; stands still after the run.
    double elapsed_time = 0;
    // The run's time at its last counted cycle: the average per cycle stops there.
    double elapsed_at_last_cycle_ = 0;
};

}  // namespace zemrak::gui
