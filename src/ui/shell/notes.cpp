#include "ui/shell/notes.h"

#include <QCursor>
#include <QToolTip>

namespace linkory {

namespace {
QString g_last_note;
}

void show_note(QWidget* anchor, const QString& text)
{
    g_last_note = text;
    QToolTip::showText(QCursor::pos(), text, anchor);
}

const QString& last_note() { return g_last_note; }

} // namespace linkory
