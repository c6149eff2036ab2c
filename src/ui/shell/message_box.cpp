#include "ui/shell/message_box.h"

#include "ui/shell/modal.h"
#include "ui/shell/style.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QPushButton>
#include <QQueue>
#include <QSpacerItem>

namespace linkory::message_box {

namespace {

QQueue<Button> g_answers;

} // namespace

void name_buttons(QMessageBox& box)
{
    static const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Ok, "确定"},   {QMessageBox::Cancel, "取消"}, {QMessageBox::Yes, "是"},
        {QMessageBox::No, "否"},     {QMessageBox::Close, "关闭"},  {QMessageBox::Save, "保存"},
        {QMessageBox::Discard, "放弃"}, {QMessageBox::Retry, "重试"}, {QMessageBox::Ignore, "忽略"},
        {QMessageBox::Abort, "中止"}};
    for (const auto& [which, name] : names) {
        if (QAbstractButton* button = box.button(which))
            button->setText(QString::fromUtf8(name));
    }
}

namespace {
QList<Shown> g_answered;
QList<Button> g_defaults;

// Narrow enough for a few words, wide enough that a short text leaves the title
// bar room for a whole title.
constexpr int MIN_TEXT_WIDTH = 300;

// A message box in the dialogs' look, at least MIN_TEXT_WIDTH wide, placed as the
// dialogs are (its size is known only once it is shown).
class Box : public QMessageBox {
public:
    Box(Icon icon, const QString& title, const QString& text, StandardButtons buttons, QWidget* parent)
        : QMessageBox(icon, title, text, buttons, parent)
    {
        style::install();
        setObjectName(QStringLiteral("dialog"));
        setAttribute(Qt::WA_StyledBackground);
        setAutoFillBackground(true);
        // Messages quote names, titles and server replies: never read them as markup.
        setTextFormat(Qt::PlainText);
        // The box sets its own fixed size from its layout: a spacer across the
        // layout's columns is the width it keeps to.
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
            grid->addItem(new QSpacerItem(MIN_TEXT_WIDTH, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                          0, 1, grid->columnCount());
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        modal::place(*this);
    }
};

Shown shown(QMessageBox::Icon icon, const QWidget* parent, const QString& title, const QString& text)
{
    const QWidget* over = parent ? parent->window() : nullptr;
    return Shown{icon, title, text, over ? QString::fromLatin1(over->metaObject()->className()) : QString(),
                 over && over->isVisible()};
}

Button show(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text, Buttons buttons,
            Button default_button)
{
    if (!g_answers.isEmpty()) {
        g_answered.append(shown(icon, parent, title, text));
        return g_answers.dequeue();
    }
    Box box(icon, title, text, buttons, parent);
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    name_buttons(box);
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

Button choose(QWidget* parent, const QString& title, const QString& text, const QList<Choice>& choices, Button closed,
              Button default_answer)
{
    if (!g_answers.isEmpty()) {
        g_answered.append(shown(QMessageBox::Question, parent, title, text));
        g_defaults.append(default_answer);
        return g_answers.dequeue();
    }
    Box box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QList<std::pair<QAbstractButton*, Button>> buttons;
    for (const Choice& choice : choices) {
        QPushButton* button = box.addButton(choice.text, choice.role);
        buttons.append(std::make_pair(static_cast<QAbstractButton*>(button), choice.answer));
        if (choice.answer == default_answer)
            box.setDefaultButton(button);
    }
    box.exec();
    for (const auto& [button, answer] : buttons) {
        if (box.clickedButton() == button)
            return answer;
    }
    return closed;
}

void set_next_answer(Button answer) { g_answers.enqueue(answer); }

const QList<Shown>& answered() { return g_answered; }

const QList<Button>& chosen_defaults() { return g_defaults; }

void clear()
{
    g_answers.clear();
    g_answered.clear();
    g_defaults.clear();
}

} // namespace linkory::message_box
