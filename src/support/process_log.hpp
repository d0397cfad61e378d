// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zemrak::process_log {

enum class Severity { Debug, Info, Warning, Error };

// One record: "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message" in local time.
// Records below INFO are dropped. Lines from several threads never mix.
void write(Severity severity, std::string_view message);

inline void debug(std::string_view message) { write(Severity::Debug, message); }
inline void info(std::string_view message) { write(Severity::Info, message); }
inline void warning(std::string_view message) { write(Severity::Warning, message); }
inline void error(std::string_view message) { write(Severity::Error, message); }

std::string format_record(Severity severity, std::string_view message);

// Where whole lines go; standard error unless replaced (tests capture it).
using Sink = std::function<void(std::string_view line)>;
void set_sink(Sink sink);
void reset_sink();

// From now on every record also goes to the day's file in `app_folder`'s
// "logs" folder (see DailyLogFile), so the record outlives the window and
// its console. The first failure to write there is said once where the
// records go; it never stops anything, and later records try again.
void keep_in_files(const std::filesystem::path& app_folder);
void stop_keeping_in_files();

}  // namespace zemrak::process_log
