// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/info_formats.hpp"

#include "gui/window_texts.hpp"

#include <cmath>
#include <cstdio>
#include <regex>
#include <vector>

namespace zemrak::gui {

std::string format_duration(double seconds) {
    // NaN and negative times (a clock set back) show as 0; the cast is kept
    // within range of long long.
    long long whole = 0;
    if (seconds > 0) whole = seconds >= 9.2e18 ? 9'200'000'000'000'000'000LL : static_cast<long long>(seconds);
    const long long hours = whole / 3600;
    const long long minutes = whole % 3600 / 60;
    const long long secs = whole % 60;
    std::vector<std::string> parts;
    if (hours > 0) parts.push_back(check_text::fill(text::kHoursPart, "hours", std::to_string(hours)));
    if (minutes > 0) parts.push_back(check_text::fill(text::kMinutesPart, "minutes", std::to_string(minutes)));
    if (secs > 0 || parts.empty())
        parts.push_back(check_text::fill(text::kSecondsPart, "seconds", std::to_string(secs)));
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : " ") + part;
    return joined;
}

std::string completed_text(long long completed, long long total) {
    return std::to_string(completed) + "/" + std::to_string(total);
}

long long completed_count_of(const std::string& row_text) {
    // Without a slash find returns npos and substr takes the whole text, so "12" counts as 12 just
    // as "12/50" does.
    const std::string head = row_text.substr(0, row_text.find('/'));
    // Up to 18 digits: any count of cycles fits, and the number cannot overflow.
    if (head.empty() || head.size() > 18) return 0;
    for (char c : head) {
        if (c < '0' || c > '9') return 0;
    }
    return std::stoll(head);
}

std::string volume_text(const Decimal& volume) { return volume.to_fixed(2); }

std::string alpha_four_text(const Decimal& volume) {
    // Multiplied before rounding: 1.005 gives 4.02, while rounding it first to 1.00 would give
    // 4.00.
    return (volume * Decimal(4)).to_fixed(2) + text::kRowVolumeAlphaSuffix;
}

std::string average_text(double elapsed_seconds, long long completed) {
    // With no completed cycle the division is skipped; an infinite or NaN elapsed time is caught
    // by the next line, before it reaches Decimal.
    double average = completed > 0 ? elapsed_seconds / static_cast<double>(completed) : 0.0;
    if (!std::isfinite(average)) average = 0;
    // Two places, half even, from the double's exact value.
    return check_text::fill(text::kAverageTemplate, "average", Decimal::from_double(average).to_fixed(2));
}

std::string confirmation_text(const ConfirmationFacts& facts) {
    const RunRequest& request = facts.request;
    const Decimal& amount = request.amount;
    const Decimal total = Decimal(request.cycles) * amount;
    const Decimal fourfold = total * Decimal(4);
    const Decimal suggested = amount * Decimal::parse("1.5");
    const std::string pad8(8, ' ');
    std::vector<std::string> lines{
        "",
        std::string(11, ' ') + text::kConfirmHeading,
        "",
        pad8 + check_text::fill(text::kConfirmToken, "token", facts.symbol),
        pad8 + check_text::fill(text::kConfirmCycles, "cycles", std::to_string(request.cycles)),
        pad8 + check_text::fill(text::kConfirmAmount, "amount", amount.to_fixed(2)),
        pad8 + check_text::fill(text::kConfirmAmountFloat, "state", request.amount_float ? text::kOn : text::kOff),
        pad8 + check_text::fill(
                   check_text::fill(text::kConfirmDelay, "delay", Decimal::from_double(request.delay).to_fixed(2)),
                   "random", request.random_delay ? text::kOn : text::kOff),
    };
    if (request.loss_limit) {
        lines.push_back(pad8 + check_text::fill(text::kConfirmLossLimit, "limit", request.loss_limit->to_string()));
    }
    if (request.target_volume) {
        lines.push_back(pad8 +
                        check_text::fill(text::kConfirmTargetVolume, "target", request.target_volume->to_string()));
    }
    if (!facts.proxy.empty()) lines.push_back(pad8 + check_text::fill(text::kConfirmProxy, "proxy", facts.proxy));
    if (!facts.authenticator_key_set) lines.push_back(pad8 + text::kConfirmNoKey);
    lines.insert(lines.end(), {
                                  "",
                                  pad8 + std::string(32, '-'),
                                  "",
                                  pad8 + check_text::fill(text::kConfirmTotal, "total", total.to_fixed(2)),
                                  pad8 + check_text::fill(text::kConfirmFourfold, "fourfold", fourfold.to_fixed(2)),
                                  pad8 + check_text::fill(text::kConfirmSuggested, "suggested", suggested.to_fixed(2)),
                                  "",
                                  pad8 + text::kConfirmFooter,
                                  pad8,
                              });
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    return joined;
}

std::string confirmation_rich_text(const std::string& markdown) {
    std::string html;
    std::size_t start = 0;
    // The <= lets a text that ends in a line break yield its last, empty line: "a\n" becomes
    // "a<br>". The loop ends because start is then one past the size.
    while (start <= markdown.size()) {
        std::size_t end = markdown.find('\n', start);
        if (end == std::string::npos) end = markdown.size();
        std::string line = markdown.substr(start, end - start);
        line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
        // Escaping comes before the bold replacement. In the other order the <b> tags would be
        // escaped too and appear as text.
        std::string escaped;
        for (char c : line) {
            switch (c) {
                case '&': escaped += "&amp;"; break;
                case '<': escaped += "&lt;"; break;
                case '>': escaped += "&gt;"; break;
                case '"': escaped += "&quot;"; break;
                default: escaped += c;
            }
        }
        // The lazy +? ends at the nearest pair of stars, so "**a** b **c**" gives two bold parts;
        // a greedy one would run from a to c.
        static const std::regex bold(R"(\*\*(.+?)\*\*)");
        if (start > 0) html += "<br>";
        html += std::regex_replace(escaped, bold, "<b>$1</b>");
        start = end + 1;
    }
    // Kept as written: the two blanks after each label.
    return "<p style=\"white-space:pre-wrap\">" + html + "</p>";
}

std::string pnl_text(const Decimal& pnl) { return pnl.to_fixed(4, true); }

std::string pnl_style(const Decimal& pnl) {
    return check_text::fill(text::kStyleColor, "color",
                            pnl.is_negative() && !pnl.is_zero() ? text::kColorRed : text::kColorGreen);
}

std::string totp_display_html(const std::string& code, std::int64_t remaining) {
    return check_text::fill(check_text::fill(text::kTotpDisplay, "code", code), "remaining", std::to_string(remaining));
}

}  // namespace zemrak::gui
