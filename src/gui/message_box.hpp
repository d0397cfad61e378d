#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace zemrak::gui {

// Every modal dialog and input box of the program goes through run_dialog.
// The program builds the real dialog and reads its outcome the usual way
// (result(), clickedButton(), textValue()); only the waiting for the
// operator is replaced while a test has ScriptedDialogs in place.
int run_dialog(QDialog& dialog);

// A message box with one OK button, modal over `parent`.
void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

// A one-line text input box; the text on OK, absent on Cancel.
std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                QLineEdit::EchoMode echo = QLineEdit::Normal);

// A multi-line text input box; the text on OK, absent on Cancel.
std::optional<QString> ask_multiline_text(QWidget* parent, const QString& title, const QString& label);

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
    QString text;  // Input: typed into the box before OK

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

    // Used by run_dialog.
    int answer(QDialog& dialog);

private:
    std::deque<DialogAnswer> answers_;
    std::vector<DialogRecord> records_;
    std::function<void(QDialog&)> inspector_;
};

}  // namespace zemrak::gui
