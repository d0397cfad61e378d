#pragma once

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

}  // namespace zemrak::process_log
