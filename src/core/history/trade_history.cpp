// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history/trade_history.hpp"

#include "core/history/trade_journal.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zemrak {
namespace {

// The fields of one CSV line; quotes as the journal writes them ("" inside).
std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool is_date(const std::string& text) {
    if (text.size() < 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

// An amount of USDT as a journal can hold it: a number of at most a
// thousand billion and, unless zero, not below 1e-8. Anything else (as
// "9e999999") is a damaged row: summing or dividing it would overflow.
std::optional<Decimal> plausible_amount(const std::string& text) {
    auto value = Decimal::try_parse(text);
    if (!value) return std::nullopt;
    const Decimal magnitude = value->is_negative() ? -*value : *value;
    if (magnitude > Decimal::parse("1e12")) return std::nullopt;
    if (!magnitude.is_zero() && magnitude < Decimal::parse("1e-8")) return std::nullopt;
    return value;
}

struct Row {
    std::string day;
    std::string token;
    Decimal bought;
    Decimal profit;
    // Row 0 holds a run's trades outside its counted cycles (a cycle cut
    // short, the final sweep's sale of the run's remainders): no cycle.
    bool counted_cycle;
};

// A journal line: time, token, cycle, bought, average buy, sold, average
// sell, profit, then (newer journals) estimated and the USDT commission.
std::optional<Row> parse_row(const std::string& line) {
    const std::vector<std::string> fields = csv_fields(line);
    if (fields.size() < 8 || fields.size() > 10) return std::nullopt;
    if (!is_date(fields[0]) || fields[1].empty()) return std::nullopt;
    const auto bought = plausible_amount(fields[3]);
    const auto profit = plausible_amount(fields[7]);
    if (!bought || !profit || bought->is_negative()) return std::nullopt;
    Decimal commission;
    if (fields.size() == 10) {
        const auto parsed = plausible_amount(fields[9]);
        if (!parsed) return std::nullopt;
        commission = *parsed;
    }
    return Row{fields[0].substr(0, 10), fields[1], *bought, *profit - commission, fields[2] != "0"};
}

// Calls `on_line` with each whole line of the journal at `path` (a last
// line without its line end is still being written, and left out); false
// when the file is not read: not a regular file of at most
// kJournalSizeLimit bytes. Links are not followed and the file that was
// opened is the one checked, so a FIFO (which would hang the read) or a
// link to a device (which would fill memory) planted meanwhile is not read.
bool for_each_whole_line(const std::filesystem::path& path, const std::function<void(std::string&)>& on_line) {
#if defined(_WIN32)
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status) || std::filesystem::file_size(path, ec) > kJournalSizeLimit ||
        ec) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (in.eof()) break;
        on_line(line);
    }
    return true;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > kJournalSizeLimit) {
        ::close(fd);
        return false;
    }
    // At most the size seen at the open: a file that grows meanwhile is
    // read up to there, the rest next time.
    std::uintmax_t left = static_cast<std::uintmax_t>(info.st_size);
    std::string pending;
    char buffer[64 * 1024];
    while (left > 0) {
        const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof buffer, left)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        left -= static_cast<std::uintmax_t>(got);
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            std::string line = pending.substr(start, end - start);
            on_line(line);
            start = end + 1;
        }
        pending.erase(0, start);
    }
    ::close(fd);
    return true;
#endif
}

void add(HistoryFigures& figures, const Row& row) {
    if (row.counted_cycle) ++figures.cycles;
    figures.bought_usdt += row.bought;
    figures.profit += row.profit;
}

}  // namespace

std::optional<Decimal> HistoryFigures::cost_per_1000() const {
    if (!(bought_usdt > Decimal(0))) return std::nullopt;
    return -profit / bought_usdt * Decimal(1000);
}

TradeHistory read_trade_history(const std::filesystem::path& folder, const std::string& first_day) {
    TradeHistory history;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("journal_", 0) != 0 || it->path().extension() != ".csv") continue;
        const bool read = for_each_whole_line(it->path(), [&](std::string& line) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.rfind("time,", 0) == 0) return;
            const std::optional<Row> row = parse_row(line);
            if (!row) {
                ++history.skipped_rows;
                return;
            }
            if (!first_day.empty() && row->day < first_day) return;
            add(history.by_day_and_token[row->day][row->token], *row);
            add(history.day_totals[row->day], *row);
        });
        if (!read) history.skipped_files.push_back(name);
    }
    return history;
}

std::string local_day_before_today(int days_back) {
    std::tm local = local_calendar_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    // Calendar days, not 24-hour steps (which a change of summer time
    // would shift across midnight): mktime brings the day back into range.
    local.tm_mday -= days_back;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    std::mktime(&local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::vector<std::string> history_cells(const std::string& day, const std::string& token,
                                       const HistoryFigures& figures) {
    const std::optional<Decimal> cost = figures.cost_per_1000();
    return {day,
            token,
            std::to_string(figures.cycles),
            figures.bought_usdt.to_fixed(2),
            figures.fourfold_volume().to_fixed(2),
            figures.profit.to_fixed(4, true),
            cost ? cost->to_fixed(4) : "-"};
}

std::vector<std::vector<std::string>> history_rows(const TradeHistory& history) {
    std::vector<std::vector<std::string>> rows;
    for (auto day = history.by_day_and_token.rbegin(); day != history.by_day_and_token.rend(); ++day) {
        for (const auto& [token, figures] : day->second) rows.push_back(history_cells(day->first, token, figures));
        rows.push_back(history_cells(day->first, kHistoryTotalToken, history.day_totals.at(day->first)));
    }
    return rows;
}

std::string skipped_rows_line(long long skipped) {
    if (skipped == 0) return {};
    return "⚠️ 跳过 " + std::to_string(skipped) + " 行无法读取的记录。";
}

std::string skipped_files_line(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : "、") + name;
    return "⚠️ 未读取 " + std::to_string(names.size()) + " 个交易记录文件（不是普通文件或超过 " +
           std::to_string(kJournalSizeLimit / (1024 * 1024)) + " MB）：" + list;
}

}  // namespace zemrak
