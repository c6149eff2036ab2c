#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

class QWidget;

namespace linkory::message_box {

using Button = QMessageBox::StandardButton;
using Buttons = QMessageBox::StandardButtons;

// Every message box of the program goes through here. A queued answer is
// returned without showing anything, so tests never wait on a modal.
Button information(QWidget* parent, const QString& title, const QString& text, Buttons buttons = QMessageBox::Ok);
Button warning(QWidget* parent, const QString& title, const QString& text, Buttons buttons = QMessageBox::Ok);
Button critical(QWidget* parent, const QString& title, const QString& text, Buttons buttons = QMessageBox::Ok);
Button question(QWidget* parent, const QString& title, const QString& text,
                Buttons buttons = QMessageBox::Yes | QMessageBox::No, Button default_button = QMessageBox::No);

// A question with buttons of its own texts, each standing for a standard answer
// (which a test can queue like any other); closing the box gives `closed`. Enter
// presses the button of `default_answer` (none given: the box's own choice).
struct Choice {
    QString text;
    QMessageBox::ButtonRole role;
    Button answer;
};
Button choose(QWidget* parent, const QString& title, const QString& text, const QList<Choice>& choices, Button closed,
              Button default_answer = QMessageBox::NoButton);

// Chinese texts on a box's standard buttons, also where Qt's translation is missing.
void name_buttons(QMessageBox& box);

// Test support.
void set_next_answer(Button answer);
struct Shown {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    // The window the box would have stood over, and whether it was on screen then.
    QString parent_class = {};
    bool parent_shown = false;
};
// Boxes answered from the queue, oldest first.
const QList<Shown>& answered();
// The default answers of the choices answered from the queue, oldest first.
const QList<Button>& chosen_defaults();
void clear();

} // namespace linkory::message_box
