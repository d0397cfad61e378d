// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/process_log.hpp"

#include "support/console.hpp"
#include "support/daily_log_file.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

namespace zemrak::process_log {
namespace {

// Formats log records and sends each one to the replaceable sink, or else to the console or
// standard error, and then to the day's file if one is kept. The sink, the file and its failure
// flag are process-wide, and one mutex guards them all. They live in function-local statics, so
// they are built on first use and logging works even during static initialisation.
std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

Sink& current_sink() {
    static Sink sink;
    return sink;
}

struct KeptFiles {
    std::optional<DailyLogFile> file;
    bool failure_said = false;
};

KeptFiles& kept_files() {
    static KeptFiles kept;
    return kept;
}

const char* level_name(Severity severity) {
    switch (severity) {
        case Severity::Debug: return "DEBUG";
        case Severity::Info: return "INFO";
        case Severity::Warning: return "WARNING";
        case Severity::Error: return "ERROR";
    }
    return "INFO";
}

std::tm local_time(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order; both fill the caller's own buffer,
    // so threads do not share a result.
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

}  // namespace

std::string format_record(Severity severity, std::string_view message) {
    auto now = std::chrono::system_clock::now();
    // Taken from the same clock reading as the seconds, so the two parts of the stamp cannot
    // disagree.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm = local_time(std::chrono::system_clock::to_time_t(now));
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    std::string line = stamp;
    line += " - ";
    line += level_name(severity);
    line += " - ";
    line += message;
    line += '\n';
    return line;
}

void write(Severity severity, std::string_view message) {
    if (severity == Severity::Debug) return;
    // Formatted before the lock is taken, so records of two threads may be written slightly out of
    // stamp order.
    std::string line = format_record(severity, message);
    // A record written while this thread writes one is the day file's own
    // failure being named on the way: the failure is said once below, so
    // it is dropped (the lock is held, and it would repeat at every record).
    thread_local bool writing = false;
    if (writing) return;
    std::lock_guard lock(sink_mutex());
    writing = true;
    // Clears the flag on each way out, an exception from the sink included; otherwise this thread
    // would drop its later records.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{writing};
    auto show = [](const std::string& record) {
        if (current_sink()) {
            // The sink runs with the mutex held, so it must not call set_sink or keep_in_files,
            // which lock it again.
            current_sink()(record);
            return;
        }
        if (write_to_console(stderr, record)) return;
        std::fwrite(record.data(), 1, record.size(), stderr);
        std::fflush(stderr);
    };
    show(line);
    KeptFiles& kept = kept_files();
    if (!kept.file) return;
    const std::string failure = kept.file->append(line);
    if (!failure.empty() && !kept.failure_said) {
        kept.failure_said = true;
        // Goes through show only, not to the file that has just failed.
        show(format_record(Severity::Warning, "⚠️ 日志文件无法写入（" + failure + "），运行不受影响。"));
    }
}

void keep_in_files(const std::filesystem::path& app_folder) {
    std::lock_guard lock(sink_mutex());
    kept_files().file.emplace(app_folder);
    // A newly chosen folder gets its own single warning, even if the previous one had already
    // failed.
    kept_files().failure_said = false;
}

void stop_keeping_in_files() {
    std::lock_guard lock(sink_mutex());
    kept_files().file.reset();
}

void set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex());
    current_sink() = std::move(sink);
}

// A null sink leaves the std::function empty, which write() takes as the sign to use the console
// or standard error.
void reset_sink() { set_sink(nullptr); }

}  // namespace zemrak::process_log
