#pragma once

#include <QString>
#include <QTextDocument>

namespace linkory {

// User text (a name, a title, an address) for a button, a check box or a menu
// entry, which read "&" as the mark of a shortcut key: it is shown as typed.
inline QString literal_text(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    return shown;
}

// A tool tip that holds user text. Tool tips guess rich text from the text itself,
// so a title such as "<b>…" would be drawn as markup: such a text is escaped into
// markup that shows it as typed, line breaks kept.
inline QString plain_tooltip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

} // namespace linkory
