#include "core/hotkey/extract_url.h"

#include <QRegularExpression>

namespace linkory {

QString extract_url(const QString& text)
{
    // Ends at whitespace, quotes, angle brackets and the closing brackets that
    // Chinese text puts around an address: "）", ")" and "】".
    static const QRegularExpression address(
        QStringLiteral("https?://[^\\s\"'<>\\x{FF09})\\x{3011}]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression bare_domain(QStringLiteral("^[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+(?:/[\\w\\-./?%&=#:+~]*)?$"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QRegularExpressionMatch found = address.match(trimmed);
    if (found.hasMatch()) {
        QString url = found.captured(0);
        while (!url.isEmpty() && (url.endsWith(QLatin1Char('.')) || url.endsWith(QLatin1Char(',')) ||
                                  url.endsWith(QLatin1Char(';'))))
            url.chop(1);
        return url;
    }
    if (bare_domain.match(trimmed).hasMatch())
        return QStringLiteral("https://") + trimmed;
    return {};
}

} // namespace linkory
