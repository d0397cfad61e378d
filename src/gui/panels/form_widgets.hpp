// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <initializer_list>

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace zemrak::gui {

// The pieces the panels' rows are made of. Every control gets its object
// name (tests and the program find it by that) and an accessible name.

// A box for one grid cell, without margins of its own.
QHBoxLayout* cell_box();
// A field's label standing alone in the label column.
QLabel* right_aligned_label(const char* text);
// A label's text without its trailing colon: the accessible name of the
// field it stands before.
QString field_name(const char* label_text);
QPushButton* button(const char* object_name, const char* text);
QCheckBox* checkbox(const char* object_name, const char* text, bool ticked);
QLineEdit* line_edit(const char* object_name, const QString& accessible_name, const char* placeholder);

template <typename W>
W* named(W* widget, const char* object_name, const QString& accessible_name) {
    widget->setObjectName(QString::fromLatin1(object_name));
    widget->setAccessibleName(accessible_name);
    return widget;
}

// A grid as the control panel's rows use it: no margins, 10 pixels between
// columns, 4 between rows (with the limits row and CJK text the control
// panel and the info panel must share the fixed window height).
QGridLayout* form_grid(QWidget* panel);

// The small buttons and combos of a row are no taller than a line edit, so
// that every row is one line high.
void limit_to_line_height(std::initializer_list<QWidget*> widgets);

// Gives the label column of every grid the width of the widest label alone
// in it, so that the fields of panels stacked one above another line up.
void align_label_columns(std::initializer_list<QGridLayout*> grids);

}  // namespace zemrak::gui
