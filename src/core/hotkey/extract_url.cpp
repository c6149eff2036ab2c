#include "core/hotkey/extract_url.h"

#include <QRegularExpression>

namespace linkory {

namespace {

bool is_ideograph(char32_t c)
{
    return QChar::script(c) == QChar::Script_Han && QChar::isLetter(c);
}

// Characters that never belong to an address in text: blanks, quotes, angle
// brackets, and the punctuation of Chinese text (its symbols block, full-width
// forms, curly quotes, the ellipsis).
bool ends_address(char32_t c)
{
    if (QChar::isSpace(c))
        return true;
    switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case 0x2026: // …
        return true;
    default:
        break;
    }
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF65) || (c >= 0x2018 && c <= 0x201F);
}

// A Chinese character continues an address only where the address itself holds
// Chinese text: right after "/", "?", "=", "&" or "#", or after one that did.
bool ideograph_continues(char32_t previous)
{
    switch (previous) {
    case '/':
    case '?':
    case '=':
    case '&':
    case '#':
        return true;
    default:
        return is_ideograph(previous);
    }
}

// The address that starts at `start` (just past "://" at `body`), or "".
QString take_address(const QString& text, qsizetype start, qsizetype body)
{
    int round = 0;
    int square = 0;
    int curly = 0;
    char32_t previous = '/';
    qsizetype end = body;
    for (qsizetype i = body; i < text.size();) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
            width = 2;
        }
        if (ends_address(c) || (is_ideograph(c) && !ideograph_continues(previous)))
            break;
        // A closing bracket that closes nothing of the address closes the text around it.
        if (c == '(')
            ++round;
        else if (c == '[')
            ++square;
        else if (c == '{')
            ++curly;
        else if (c == ')' && round-- == 0)
            break;
        else if (c == ']' && square-- == 0)
            break;
        else if (c == '}' && curly-- == 0)
            break;
        previous = c;
        i += width;
        end = i;
    }
    QString url = text.mid(start, end - start);
    // Sentence punctuation after an address is the sentence's.
    while (url.size() > body - start && QStringView(u".,;:!?").contains(url.back()))
        url.chop(1);
    return url.size() > body - start ? url : QString();
}

} // namespace

QString extract_url(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("https?://"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bare_domain(QStringLiteral("^[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+(?:/[\\w\\-./?%&=#:+~]*)?$"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    for (QRegularExpressionMatchIterator it = scheme.globalMatch(trimmed); it.hasNext();) {
        const QRegularExpressionMatch found = it.next();
        const QString url = take_address(trimmed, found.capturedStart(), found.capturedEnd());
        if (!url.isEmpty())
            return url;
    }
    if (bare_domain.match(trimmed).hasMatch())
        return QStringLiteral("https://") + trimmed;
    return {};
}

} // namespace linkory
