// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>
#include <QFontMetrics>
#include <QString>

namespace zemrak::gui {

// `text` shortened to `width` pixels the way the closed token combo shows
// it: an item "Project Name (SYM)" keeps its "(SYM)" whole and loses the end
// of the project name; a text with no such ending is elided at its right.
QString elided_token_text(const QString& text, const QFontMetrics& metrics, int width);

// The token combo: when closed it shows the current token with its symbol
// always whole, however long the project name; the open list is unchanged.
class TokenComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    // The current item's text as the closed combo draws it.
    QString displayed_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int text_width() const;
};

}  // namespace zemrak::gui
