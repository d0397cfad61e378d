// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>

#include <optional>

namespace zemrak::gui {

// Every modal dialog and input box of the program goes through run_dialog.
// The program builds the real dialog and reads its outcome the usual way
// (result(), clickedButton(), textValue()); only the waiting for the
// operator is replaced while a test has ScriptedDialogs in place
// (gui/scripted_dialogs.hpp).
int run_dialog(QDialog& dialog);

// A message box with one OK button, modal over `parent`.
void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

// A "提示" warning box with `text` (UTF-8) and one OK button: a refused action.
void refuse(QWidget* parent, const char* text);

// A one-line text input box; the text on OK, absent on Cancel.
std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                QLineEdit::EchoMode echo = QLineEdit::Normal);

// A multi-line text input box; the text on OK, absent on Cancel.
std::optional<QString> ask_multiline_text(QWidget* parent, const QString& title, const QString& label);

}  // namespace zemrak::gui
