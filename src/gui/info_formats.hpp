// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/session/run_request.hpp"

#include "support/decimal.hpp"

#include <cstdint>
#include <optional>
#include <string>

// The texts of the info panel and of the start confirmation, as pure
// functions of their figures, so that they are tested without a window.
namespace zemrak::gui {

// "{h} 小时 {m} 分钟 {s} 秒", leaving out zero parts; whole seconds only
// (the fraction is dropped); a negative number counts as 0.
std::string format_duration(double seconds);

// "完成次数": "{completed}/{total}".
std::string completed_text(long long completed, long long total);
// The completed count a "完成次数" text shows: the digits before its first
// "/", or 0 when that part is not only ASCII digits (as "-").
long long completed_count_of(const std::string& row_text);
// "累计金额": the volume with two places, half even.
std::string volume_text(const Decimal& volume);
// "ALPHA四": four times the volume with two places, then " （详见APP数据）".
std::string alpha_four_text(const Decimal& volume);
// "平均耗时": seconds per completed cycle with two places, "0.00 秒" with none.
std::string average_text(double elapsed_seconds, long long completed);

// What the start confirmation shows.
struct ConfirmationFacts {
    std::string symbol;
    RunRequest request;
    // The proxy the run will use (proxy_display); empty: no line.
    std::string proxy;
    bool authenticator_key_set = true;
};

// The start confirmation's Markdown text: the token, cycles × amount, the
// amount's float, the pause between cycles and its randomness; a loss limit
// and a volume target that are set, a line each; the proxy; a warning when
// no authenticator key is set; then the totals.
// Throws DecimalError when a figure cannot be computed (overflow).
std::string confirmation_text(const ConfirmationFacts& facts);
// That text as the confirmation box shows it: rich text with the same words,
// figures and line order, "**label**" in bold, lines without their leading
// blanks (which Markdown would turn into a code block).
std::string confirmation_rich_text(const std::string& markdown);

// The authenticator test box's rich text for a code and its seconds left.
std::string totp_display_html(const std::string& code, std::int64_t remaining);

// "累计盈亏" after a run: the PnL with sign and four places, and its colour.
std::string pnl_text(const Decimal& pnl);
std::string pnl_style(const Decimal& pnl);

}  // namespace zemrak::gui
