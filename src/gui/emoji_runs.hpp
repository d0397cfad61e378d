// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace zemrak::gui {

// A piece of a text line and whether it is an emoji.
struct TextRun {
    QString text;
    bool emoji = false;
    bool operator==(const TextRun&) const = default;
};

// Splits `text` into emoji and other runs, in order; joined they give the
// text back. An emoji is a character asked for in emoji style (followed by
// U+FE0F) or a pictograph from U+1F000 on, with what joins it (U+FE0F,
// U+20E3, U+200D and the next emoji).
std::vector<TextRun> emoji_runs(const QString& text);

// The colour emoji fonts of the systems the program runs on, to draw emoji
// runs with: otherwise the first font holding a similar symbol (a plain
// black "▶" or "⚠") would draw them.
QStringList emoji_font_families();

}  // namespace zemrak::gui
