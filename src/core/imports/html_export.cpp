#include "core/imports/html_export.h"

#include "core/shell/errors.h"
#include "core/store/db.h"

#include <QDateTime>
#include <QHash>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

namespace linkory {

namespace {

// Escaped for HTML; most texts need no escaping and are appended as they are.
void append_escaped(QString& out, const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '<' || u == '>' || u == '&' || u == '"') {
            out += text.toHtmlEscaped();
            return;
        }
    }
    out += text;
}

// Seconds since the epoch of a stored local time "yyyy-MM-dd HH:mm:ss"; 0 when
// empty or malformed. Rows written in one go share their stamp: the last one is kept.
qint64 epoch_seconds(const QString& stamp)
{
    thread_local QString last_stamp;
    thread_local qint64 last_seconds = 0;
    if (stamp.isEmpty())
        return 0;
    if (stamp == last_stamp)
        return last_seconds;
    const QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    last_stamp = stamp;
    last_seconds = when.isValid() ? when.toSecsSinceEpoch() : 0;
    return last_seconds;
}

} // namespace

QList<ExportCategory> collect_for_export(const Database& db, const QList<ExportChoice>& choices)
{
    QHash<qint64, bool> chosen;
    for (const ExportChoice& choice : choices)
        chosen.insert(choice.category_id, choice.only_unhidden);
    QList<ExportCategory> out;
    QHash<qint64, qsizetype> slot; // category id -> its place in `out`
    for (const Row& category : db.list_categories()) {
        const qint64 id = category.value(QStringLiteral("id")).toLongLong();
        if (!chosen.contains(id))
            continue;
        slot.insert(id, out.size());
        out.append(ExportCategory{category.value(QStringLiteral("name")).toString(), {}});
    }
    if (out.isEmpty())
        return out;
    // One pass over the bookmarks, in each category's order.
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT category_id, hidden_flag, title, url, created_at, last_open_at FROM bookmarks "
                                   "ORDER BY category_id, sort, id")))
        throw DbError(query.lastError().text());
    while (query.next()) {
        const qint64 category = query.value(0).toLongLong();
        const auto place = slot.constFind(category);
        if (place == slot.constEnd() || (chosen.value(category) && query.value(1).toInt() != 1))
            continue;
        out[*place].bookmarks.append({query.value(2).toString(), query.value(3).toString(),
                                      epoch_seconds(query.value(4).toString()), epoch_seconds(query.value(5).toString())});
    }
    return out;
}

QByteArray netscape_html(const QList<ExportCategory>& categories)
{
    // Built as text and converted once: one UTF-8 pass instead of one per field.
    qsizetype size = 400;
    for (const ExportCategory& category : categories) {
        size += 64 + category.name.size();
        for (const ExportBookmark& mark : category.bookmarks)
            size += 80 + mark.title.size() + mark.url.size();
    }
    QString out;
    out.reserve(size);
    out += QLatin1String("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                         "<!-- This is an automatically generated file.\n"
                         "     It will be read and overwritten.\n"
                         "     DO NOT EDIT! -->\n"
                         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                         "<TITLE>Bookmarks</TITLE>\n"
                         "<H1>Bookmarks</H1>\n"
                         "<DL><p>\n");
    for (const ExportCategory& category : categories) {
        out += QLatin1String("    <DT><H3>");
        append_escaped(out, category.name);
        out += QLatin1String("</H3>\n    <DL><p>\n");
        for (const ExportBookmark& mark : category.bookmarks) {
            out += QLatin1String("        <DT><A HREF=\"");
            append_escaped(out, mark.url);
            out += QLatin1Char('"');
            if (mark.added > 0) {
                out += QLatin1String(" ADD_DATE=\"");
                out += QString::number(mark.added);
                out += QLatin1Char('"');
            }
            if (mark.last_visit > 0) {
                out += QLatin1String(" LAST_VISIT=\"");
                out += QString::number(mark.last_visit);
                out += QLatin1Char('"');
            }
            out += QLatin1Char('>');
            append_escaped(out, mark.title);
            out += QLatin1String("</A>\n");
        }
        out += QLatin1String("    </DL><p>\n");
    }
    out += QLatin1String("</DL><p>\n");
    return out.toUtf8();
}

std::optional<QString> write_netscape_file(const QString& path, const QList<ExportCategory>& categories)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray text = netscape_html(categories);
    if (file.write(text) != text.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace linkory
