// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

// The test seam of the program's dialogs: answers queued by a test instead
// of an operator.
namespace zemrak::gui {

// What a test saw of one dialog.
struct DialogRecord {
    enum class Kind { Message, TextInput, MultiLineInput, Other };
    Kind kind = Kind::Other;
    QString title;
    QString text;  // a message box's text, an input box's label
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;  // a message box's buttons, in their order
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    bool answered = false;  // false: no answer was queued, so it was escaped
};

// How a test answers the next dialog.
struct DialogAnswer {
    enum class Action { Click, Input, Escape };
    Action action = Action::Escape;
    QString button_text;  // Click: a button with this text (custom buttons)
    QMessageBox::StandardButton standard_button = QMessageBox::NoButton;  // Click: or this one
    QString text;                                                         // Input: typed into the box before OK

    static DialogAnswer click(const QString& button_text);
    static DialogAnswer click(QMessageBox::StandardButton button);
    static DialogAnswer input(const QString& text);
    static DialogAnswer escape();
};

// While one exists, dialogs are shown without waiting and answered from the
// queue in order; a dialog with no answer left is escaped and recorded as
// unanswered. One at a time.
class ScriptedDialogs {
public:
    ScriptedDialogs();
    ~ScriptedDialogs();
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void setNextAnswer(const DialogAnswer& answer);
    const std::vector<DialogRecord>& records() const { return records_; }
    void clear_records() { records_.clear(); }
    std::size_t pending_answers() const { return answers_.size(); }
    // Sees each dialog while it is shown, before it is answered (screenshots).
    void set_inspector(std::function<void(QDialog&)> inspector) { inspector_ = std::move(inspector); }

    // Used by run_dialog: the script in place, or nullptr.
    static ScriptedDialogs* active();
    int answer(QDialog& dialog);

private:
    std::deque<DialogAnswer> answers_;
    std::vector<DialogRecord> records_;
    std::function<void(QDialog&)> inspector_;
};

}  // namespace zemrak::gui
