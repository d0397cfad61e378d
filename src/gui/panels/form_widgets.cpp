// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/panels/form_widgets.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace zemrak::gui {

// Makes the small controls and layouts that panels are put together from, and evens out their
// sizes afterwards. Apart from form_grid, which installs its layout on the given panel, the makers
// return objects without a parent, so the caller must place them in a layout to give them an
// owner.
QHBoxLayout* cell_box() {
    auto* box = new QHBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    return box;
}

QLabel* right_aligned_label(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Drops a single ASCII colon from the end: "Proxy:" gives "Proxy", "Proxy::" gives "Proxy:", and a
// full-width colon stays.
QString field_name(const char* label_text) {
    QString name = QString::fromUtf8(label_text);
    if (name.endsWith(':')) name.chop(1);
    return name;
}

QPushButton* button(const char* object_name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text));
    return named(b, object_name, b->text());
}

QCheckBox* checkbox(const char* object_name, const char* text, bool ticked) {
    auto* box = new QCheckBox(QString::fromUtf8(text));
    box->setChecked(ticked);
    return named(box, object_name, box->text());
}

QLineEdit* line_edit(const char* object_name, const QString& accessible_name, const char* placeholder) {
    auto* edit = new QLineEdit;
    if (placeholder) edit->setPlaceholderText(QString::fromUtf8(placeholder));
    return named(edit, object_name, accessible_name);
}

QGridLayout* form_grid(QWidget* panel) {
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    return grid;
}

void limit_to_line_height(std::initializer_list<QWidget*> widgets) {
    // A throwaway line edit gives the height under the current style. Only the maximum is set, so
    // a lower widget is not stretched.
    const int line_height = QLineEdit().sizeHint().height();
    for (QWidget* w : widgets) w->setMaximumHeight(line_height);
}

void align_label_columns(std::initializer_list<QGridLayout*> grids) {
    int widest = 0;
    for (QGridLayout* grid : grids) {
        for (int i = 0; i < grid->count(); ++i) {
            int row = 0, column = 0, row_span = 0, column_span = 0;
            grid->getItemPosition(i, &row, &column, &row_span, &column_span);
            // Items reaching beyond column 0 are skipped, as their width would push the fields
            // aside. Labels of 60 in one grid and 85 in another make 85 the minimum for both.
            if (column == 0 && column_span == 1) widest = std::max(widest, grid->itemAt(i)->sizeHint().width());
        }
    }
    // A second pass is needed because the widest label is known only after every grid has been
    // measured.
    for (QGridLayout* grid : grids) {
        grid->setColumnMinimumWidth(0, widest);
        // Room to spare goes to the fields, never to the labels.
        grid->setColumnStretch(1, 1);
    }
}

}  // namespace zemrak::gui
