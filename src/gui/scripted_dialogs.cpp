// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/scripted_dialogs.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QInputDialog>
#include <QKeyEvent>

namespace zemrak::gui {
namespace {

// Stands in for the operator while a test runs: the constructor publishes the one live script
// through active_script, active() hands it out, and answer() takes a dialog from show to result
// without waiting. Each call to answer() takes the front answer off the queue, or escapes the
// dialog when none is left, and appends one record. The pointer has no lock, so a script must be
// made, used and destroyed on one thread.
ScriptedDialogs* active_script = nullptr;

DialogRecord record_of(QDialog& dialog) {
    DialogRecord record;
    record.title = dialog.windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        record.kind = DialogRecord::Kind::Message;
        record.text = box->text();
        record.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) record.buttons << button->text();
    } else if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
        // QInputDialog serves both input kinds; this option is what tells the multi-line box from
        // the one-line box.
        bool multi = input->options().testFlag(QInputDialog::UsePlainTextEditForTextInput);
        record.kind = multi ? DialogRecord::Kind::MultiLineInput : DialogRecord::Kind::TextInput;
        record.text = input->labelText();
        record.echo = input->textEchoMode();
    }
    return record;
}

void press_escape(QDialog& dialog) {
    // Sent straight to the dialog, so its own Escape handling decides the outcome and has finished
    // when this returns.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &press);
}

}  // namespace

DialogAnswer DialogAnswer::click(const QString& button_text) {
    DialogAnswer answer;
    answer.action = Action::Click;
    answer.button_text = button_text;
    return answer;
}

DialogAnswer DialogAnswer::click(QMessageBox::StandardButton button) {
    DialogAnswer answer;
    answer.action = Action::Click;
    answer.standard_button = button;
    return answer;
}

DialogAnswer DialogAnswer::input(const QString& text) {
    DialogAnswer answer;
    answer.action = Action::Input;
    answer.text = text;
    return answer;
}

DialogAnswer DialogAnswer::escape() { return DialogAnswer{}; }

ScriptedDialogs::ScriptedDialogs() {
    if (active_script) qFatal("ScriptedDialogs: only one may be active");
    active_script = this;
}

ScriptedDialogs::~ScriptedDialogs() { active_script = nullptr; }

void ScriptedDialogs::setNextAnswer(const DialogAnswer& answer) { answers_.push_back(answer); }

int ScriptedDialogs::answer(QDialog& dialog) {
    dialog.setResult(0);
    // Shown for real (Escape handling and buttons are set up when shown), but
    // nobody waits for the operator.
    dialog.show();
    DialogRecord record = record_of(dialog);
    record.answered = !answers_.empty();
    if (inspector_) inspector_(dialog);
    DialogAnswer next = answers_.empty() ? DialogAnswer::escape() : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
    records_.push_back(record);

    switch (next.action) {
        case DialogAnswer::Action::Escape: press_escape(dialog); break;
        case DialogAnswer::Action::Input: {
            auto* input = qobject_cast<QInputDialog*>(&dialog);
            if (!input) qFatal("ScriptedDialogs: an input answer for a dialog that is not an input box");
            input->setTextValue(next.text);
            input->accept();
            break;
        }
        case DialogAnswer::Action::Click: {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            if (!box) qFatal("ScriptedDialogs: a button answer for a dialog that is not a message box");
            QAbstractButton* target =
                next.standard_button != QMessageBox::NoButton ? box->button(next.standard_button) : nullptr;
            for (QAbstractButton* button : box->buttons()) {
                if (!target && button->text() == next.button_text) target = button;
            }
            if (!target) qFatal("ScriptedDialogs: the box has no such button");
            target->click();
            break;
        }
    }
    if (dialog.isVisible()) dialog.hide();
    return dialog.result();
}

ScriptedDialogs* ScriptedDialogs::active() { return active_script; }

}  // namespace zemrak::gui
