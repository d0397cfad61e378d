// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/dialogs.hpp"

#include "gui/scripted_dialogs.hpp"
#include "gui/window_texts.hpp"

#include <QInputDialog>
#include <QPlainTextEdit>

namespace zemrak::gui {

// Builds the modal boxes and hands each one to run_dialog, which lets an active ScriptedDialogs
// answer it or else blocks in exec(). The two ask functions turn any outcome but Accepted into
// nullopt, so an accepted empty text stays distinct from a cancelled box.
int run_dialog(QDialog& dialog) {
    if (ScriptedDialogs* script = ScriptedDialogs::active()) return script->answer(dialog);
    return dialog.exec();
}

void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Texts may carry outside words (a token's name, a path): never markup.
    box.setTextFormat(Qt::PlainText);
    run_dialog(box);
}

std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode echo) {
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(echo);
    if (run_dialog(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> ask_multiline_text(QWidget* parent, const QString& title, const QString& label) {
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    // This option makes the dialog hold a QPlainTextEdit, so it has to be set before the findChild
    // below; otherwise there would be no edit to find.
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // Tab moves on to the buttons: a pasted session holds no tab to type.
    if (auto* edit = dialog.findChild<QPlainTextEdit*>()) edit->setTabChangesFocus(true);
    if (run_dialog(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

void refuse(QWidget* parent, const char* text) {
    // Name lookup before :: considers only namespaces and types, so text::kNoticeTitle finds the
    // namespace although the parameter is also called text.
    show_message(parent, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle), QString::fromUtf8(text));
}

}  // namespace zemrak::gui
