// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/private_file.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemrak {

// The process log kept on disk: "logs/zemrak-YYYY-MM-DD.log" in the app
// folder, one file a day, appended, owner-only and never through a link
// (see PrivateFile). When a new day's file is opened, the day files older
// than the last kDaysKept days are removed; nothing else in the folder is
// touched.
class DailyLogFile {
public:
    static constexpr int kDaysKept = 14;
    static constexpr const char* kFolderName = "logs";

    explicit DailyLogFile(std::filesystem::path app_folder);

    // Appends one whole record; its first ten characters are its local day
    // ("2026-12-18 ..."), which names the file. The reason of a failure,
    // empty on success.
    std::string append(std::string_view record);

    // The folder the day files are in.
    std::filesystem::path folder() const { return folder_; }

private:
    std::string open_day(const std::string& day);
    void remove_days_before(const std::string& first_kept_day);

    std::filesystem::path folder_;
    std::string day_;
    std::optional<PrivateFile> file_;
};

// "YYYY-MM-DD" `days` days before `day` (same form), empty if `day` is not one.
std::string day_before(const std::string& day, int days);

}  // namespace zemrak
