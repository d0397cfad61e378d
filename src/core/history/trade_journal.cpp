// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history/trade_journal.hpp"

#include "support/private_file.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace zemrak {

namespace {

// Fixed point with all the digits the value has, two places at least.
std::string every_digit(const Decimal& value) {
    return value.to_fixed(static_cast<int>(std::clamp<std::int64_t>(-value.exponent(), 2, 28)));
}

std::string local_time_text() {
    std::tm local = local_calendar_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// A field as CSV: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::tm local_calendar_time(std::time_t when) {
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

std::string asset_file_part(const std::string& base_asset) {
    std::string name;
    for (unsigned char c : base_asset) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        name += plain ? static_cast<char>(c) : '_';
    }
    return name;
}

std::string journal_file_name(const std::string& base_asset) {
    return "journal_" + asset_file_part(base_asset) + ".csv";
}

TradeJournal::TradeJournal(std::filesystem::path folder, const std::string& base_asset)
    : path_(std::move(folder) / journal_file_name(base_asset)) {}

std::optional<std::string> TradeJournal::append(const CycleRecord& record) const {
    auto opened = PrivateFile::open(path_, PrivateFile::Mode::Append);
    if (auto* refusal = std::get_if<std::string>(&opened)) return *refusal;
    PrivateFile& file = std::get<PrivateFile>(opened);
    const std::uintmax_t size_before = file.size();
    std::ostringstream row;
    if (size_before == 0) {
        row << "time,token,cycle,bought_usdt,average_buy_price,sold_usdt,average_sell_price,profit,estimated,"
               "usdt_commission\n";
    }
    // USDT amounts keep every digit: the history sums them and rounds once,
    // as the run's own figures do, so both show the same volume.
    row << local_time_text() << ',' << csv_field(record.token) << ',' << record.cycle << ','
        << every_digit(record.bought_usdt) << ',' << record.average_buy_price.to_fixed(8) << ','
        << every_digit(record.sold_usdt) << ',' << record.average_sell_price.to_fixed(8) << ','
        << record.profit.to_fixed(8, true) << ',' << (record.estimated ? "yes" : "no") << ','
        << record.usdt_commission.to_fixed(8) << '\n';
    const std::string failure = file.write_all(row.str());
    if (failure.empty()) return std::nullopt;
    // A row is whole or absent: what a full disk took of it is cut away, so
    // the next row does not start inside a broken one.
    file.truncate(size_before);
    return path_.string() + ": " + failure;
}

}  // namespace zemrak
