#pragma once

#include <QString>

namespace linkory {

// User text (a name, a title, an address) for a button, a check box or a menu
// entry, which read "&" as the mark of a shortcut key: it is shown as typed.
inline QString literal_text(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    return shown;
}

} // namespace linkory
