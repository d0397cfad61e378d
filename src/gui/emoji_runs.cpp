// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/emoji_runs.hpp"

namespace zemrak::gui {
namespace {

// Splits a text by walking its code points rather than its UTF-16 units, so a character outside
// the basic plane is one step and not a surrogate pair.
constexpr char32_t kEmojiStyle = 0xFE0F;
constexpr char32_t kKeycap = 0x20E3;
constexpr char32_t kJoiner = 0x200D;

bool pictograph(char32_t c) { return c >= 0x1F000 && c <= 0x1FAFF; }

}  // namespace

std::vector<TextRun> emoji_runs(const QString& text) {
    const QList<uint> points = text.toUcs4();
    std::vector<TextRun> runs;
    // Opens a run only when the kind changes, so runs alternate and two emoji side by side share
    // one.
    auto append = [&](char32_t c, bool emoji) {
        if (runs.empty() || runs.back().emoji != emoji) runs.push_back({QString(), emoji});
        runs.back().text += QString::fromUcs4(&c, 1);
    };
    const qsizetype n = points.size();
    for (qsizetype i = 0; i < n;) {
        const char32_t c = points[i];
        // The mark after a character decides too: U+25B6 lies below the pictographs, yet with
        // U+FE0F behind it becomes an emoji.
        const bool styled = i + 1 < n && points[i + 1] == kEmojiStyle;
        if (!styled && !pictograph(c)) {
            append(c, false);
            ++i;
            continue;
        }
        append(c, true);
        ++i;
        // What belongs to this emoji: its style mark, a keycap, and a joiner
        // with the emoji after it.
        while (i < n) {
            const char32_t next = points[i];
            if (next == kEmojiStyle || next == kKeycap || (next >= 0x1F3FB && next <= 0x1F3FF)) {
                append(next, true);
                ++i;
            } else if (next == kJoiner && i + 1 < n) {
                // The code point after a joiner is taken unchecked. A joiner that ends the text
                // fails the test above and lands in a plain run.
                append(next, true);
                append(points[i + 1], true);
                i += 2;
            } else {
                break;
            }
        }
    }
    return runs;
}

QStringList emoji_font_families() {
    return {QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"), QStringLiteral("Apple Color Emoji")};
}

}  // namespace zemrak::gui
