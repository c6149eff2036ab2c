#include "ui/shell/notes.h"

#include <QCursor>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

namespace linkory {

namespace {
QString g_last_note;
constexpr int NOTE_RESHOW_MS = 150;
} // namespace

void show_note(QWidget* anchor, const QString& text)
{
    g_last_note = text;
    const QPoint at = QCursor::pos();
    QToolTip::showText(at, text, anchor);
    // A note raised from a menu action is hidden again as the menu closes and
    // its window gets the activation back: show it once more after that.
    const QPointer<QWidget> guard(anchor);
    QTimer::singleShot(NOTE_RESHOW_MS, anchor, [guard, at, text]() {
        if (guard && g_last_note == text && (!QToolTip::isVisible() || QToolTip::text() != text))
            QToolTip::showText(at, text, guard);
    });
}

const QString& last_note() { return g_last_note; }

} // namespace linkory
