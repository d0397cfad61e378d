// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zemrak {

// One day's counted cycles, of one token or (token empty) of all together.
struct HistoryFigures {
    long long cycles = 0;
    Decimal bought_usdt;
    // Cycle profits less the cycles' USDT commissions.
    Decimal profit;

    Decimal fourfold_volume() const { return bought_usdt * Decimal(4); }
    // What 1000 USDT of buying cost: -profit / bought x 1000; none without buying.
    std::optional<Decimal> cost_per_1000() const;
};

// The journals of an app folder, day by day (local dates "YYYY-MM-DD").
struct TradeHistory {
    // day -> token -> figures, and day -> the day's total.
    std::map<std::string, std::map<std::string, HistoryFigures>> by_day_and_token;
    std::map<std::string, HistoryFigures> day_totals;
    // Rows that could not be read (wrong field count, not a number, no date).
    long long skipped_rows = 0;
    // Journal names that were not read: not a regular file (a link, a FIFO,
    // a device) or above kJournalSizeLimit.
    std::vector<std::string> skipped_files;
};

// A journal of a year of cycles every few seconds is some hundred MB; a
// larger file is no journal of ours.
inline constexpr std::uintmax_t kJournalSizeLimit = 256ULL * 1024 * 1024;

// Reads every journal_*.csv of `folder` that is a regular file within the
// size limit, line by line. A journal still being written by a running copy
// is read up to its last whole line. Days before `first_day`
// ("YYYY-MM-DD"; empty: none) are left out.
TradeHistory read_trade_history(const std::filesystem::path& folder, const std::string& first_day = "");

// The local date `days_back` days before today, as "YYYY-MM-DD".
std::string local_day_before_today(int days_back);

// The table's columns and one row's cells (figures with their places:
// USDT with 2, profit with sign and cost per 1000 with 4, "-" for no cost).
inline constexpr const char* kHistoryColumns[] = {"日期",       "代币",     "轮次",     "买入USDT",
                                                  "四倍量USDT", "盈亏USDT", "每千U磨损"};
inline constexpr const char* kHistoryTotalToken = "合计";
std::vector<std::string> history_cells(const std::string& day, const std::string& token, const HistoryFigures& figures);
// The whole table, newest day first, each day's tokens then its total: rows of cells.
std::vector<std::vector<std::string>> history_rows(const TradeHistory& history);

// The skipped-rows line for the operator; empty when none were skipped.
std::string skipped_rows_line(long long skipped);
// "⚠️ 未读取 {n} 个交易记录文件（不是普通文件或超过 256 MB）：{names}"; empty when none.
std::string skipped_files_line(const std::vector<std::string>& names);

}  // namespace zemrak
