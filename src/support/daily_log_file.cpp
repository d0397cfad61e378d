// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/daily_log_file.hpp"

#include <chrono>
#include <cstdio>
#include <regex>
#include <system_error>

namespace zemrak {
namespace {

// Compiled once, on the first call. Group 1 is the day, which remove_days_before compares.
const std::regex& day_file_name() {
    static const std::regex pattern(R"(zemrak-(\d{4}-\d{2}-\d{2})\.log)");
    return pattern;
}

}  // namespace

// The subtraction goes through a day count, so month and year ends come out right: 13 days before
// 2026-03-05 is 2026-02-20. With `days` 0 it serves open_day as a check of the date.
std::string day_before(const std::string& day, int days) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (day.size() != 10 || std::sscanf(day.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return {};
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!date.ok()) return {};
    const std::chrono::year_month_day earlier{std::chrono::sys_days(date) - std::chrono::days(days)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(earlier.year()),
                  static_cast<unsigned>(earlier.month()), static_cast<unsigned>(earlier.day()));
    return text;
}

DailyLogFile::DailyLogFile(std::filesystem::path app_folder) : folder_(std::move(app_folder) / kFolderName) {}

std::string DailyLogFile::append(std::string_view record) {
    const std::string day(record.substr(0, 10));
    // An empty file_ means nothing is open yet or the last open failed, so each new record tries
    // again.
    if (day != day_ || !file_) {
        if (std::string failure = open_day(day); !failure.empty()) return failure;
    }
    return file_->write_all(std::string(record));
}

std::string DailyLogFile::open_day(const std::string& day) {
    // Cleared first, so that a failure below cannot leave the old day's file open for the new
    // day's records.
    file_.reset();
    day_.clear();
    if (day_before(day, 0).empty()) return "记录没有日期";
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(folder_, ec);
    if (!std::filesystem::exists(status)) {
        // False without an error means the folder appeared since the check above, which is no
        // failure.
        if (!std::filesystem::create_directory(folder_, ec) && ec) return folder_.string() + ": " + ec.message();
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
    } else if (!std::filesystem::is_directory(status) || std::filesystem::is_symlink(status)) {
        // A link would send the log elsewhere.
        return folder_.string() + ": 不是本程序自己的文件夹（链接或文件），已拒绝写入";
    }
    auto opened = PrivateFile::open(folder_ / ("zemrak-" + day + ".log"), PrivateFile::Mode::Append);
    if (auto* reason = std::get_if<std::string>(&opened)) return *reason;
    file_.emplace(std::move(std::get<PrivateFile>(opened)));
    day_ = day;
    // The day just opened counts as one of those kept, hence the minus one: with 14 days, opening
    // 2026-12-18 keeps 2026-12-05 and later.
    remove_days_before(day_before(day, kDaysKept - 1));
    return {};
}

void DailyLogFile::remove_days_before(const std::string& first_kept_day) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::smatch match;
        // Day files only; ISO days compare as text.
        if (std::regex_match(name, match, day_file_name()) && match[1].str() < first_kept_day) {
            // Kept apart from `ec`, which ends the loop: one file that cannot be removed must not
            // stop the removal of the others.
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

}  // namespace zemrak
