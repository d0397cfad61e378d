// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace zemrak {

// `when` in the local time zone (thread-safe on every platform).
std::tm local_calendar_time(std::time_t when);

// One counted cycle as the journal keeps it.
struct CycleRecord {
    std::string token;
    long long cycle = 0;
    Decimal bought_usdt;
    Decimal average_buy_price;
    Decimal sold_usdt;
    Decimal average_sell_price;
    Decimal profit;
    // Some of the cycle's books come from balances, not from its own reports.
    bool estimated = false;
    // The USDT commissions of the run's own reports since the cycle before.
    Decimal usdt_commission;
};

// Appends one CSV line per counted cycle to journal_{BASE_ASSET}.csv, with a
// header line when the file is new, so a run can be audited afterwards.
class TradeJournal {
public:
    TradeJournal(std::filesystem::path folder, const std::string& base_asset);

    // The error text when the line could not be written; absent on success.
    std::optional<std::string> append(const CycleRecord& record) const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A base asset as part of a file name: characters other than ASCII
// letters, digits, "_" and "-" become "_", so it can never leave the folder.
std::string asset_file_part(const std::string& base_asset);

// journal_{asset}.csv, the asset as asset_file_part gives it.
std::string journal_file_name(const std::string& base_asset);

}  // namespace zemrak
