#include "ui/shell/message_box.h"

#include <QQueue>

namespace linkory::message_box {

namespace {

QQueue<Button> g_answers;
QList<Shown> g_answered;

Button show(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text, Buttons buttons,
            Button default_button)
{
    if (!g_answers.isEmpty()) {
        g_answered.append(Shown{icon, title, text});
        return g_answers.dequeue();
    }
    QMessageBox box(icon, title, text, buttons, parent);
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    return static_cast<Button>(box.exec());
}

} // namespace

Button information(QWidget* parent, const QString& title, const QString& text, Buttons buttons)
{
    return show(QMessageBox::Information, parent, title, text, buttons, QMessageBox::NoButton);
}

Button warning(QWidget* parent, const QString& title, const QString& text, Buttons buttons)
{
    return show(QMessageBox::Warning, parent, title, text, buttons, QMessageBox::NoButton);
}

Button critical(QWidget* parent, const QString& title, const QString& text, Buttons buttons)
{
    return show(QMessageBox::Critical, parent, title, text, buttons, QMessageBox::NoButton);
}

Button question(QWidget* parent, const QString& title, const QString& text, Buttons buttons, Button default_button)
{
    return show(QMessageBox::Question, parent, title, text, buttons, default_button);
}

void set_next_answer(Button answer) { g_answers.enqueue(answer); }

const QList<Shown>& answered() { return g_answered; }

void clear()
{
    g_answers.clear();
    g_answered.clear();
}

} // namespace linkory::message_box
