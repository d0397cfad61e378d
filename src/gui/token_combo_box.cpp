// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/token_combo_box.hpp"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace zemrak::gui {

// Shortens the name part of a token text and draws the result in the closed combo. With a width of
// 100 and a symbol part of 40, the name gets 60, ellipsis included. paintEvent draws the frame
// first, then the label from a style option whose text has been replaced, so currentText() itself
// stays complete.
QString elided_token_text(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const qsizetype open = text.lastIndexOf(QLatin1String(" ("));
    // A bracket at position 0 leaves no name to shorten, so plain elision is used.
    if (open <= 0 || !text.endsWith(QLatin1Char(')'))) return metrics.elidedText(text, Qt::ElideRight, width);
    const QString symbol = text.mid(open);
    const int name_width = width - metrics.horizontalAdvance(symbol);
    // Too narrow for even the symbol: the symbol alone, still whole.
    if (name_width <= metrics.horizontalAdvance(QChar(0x2026))) return symbol.trimmed();
    return metrics.elidedText(text.left(open), Qt::ElideRight, name_width) + symbol;
}

QString TokenComboBox::displayed_text() const { return elided_token_text(currentText(), fontMetrics(), text_width()); }

int TokenComboBox::text_width() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
}

void TokenComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = displayed_text();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace zemrak::gui
