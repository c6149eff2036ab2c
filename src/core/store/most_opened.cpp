#include "core/store/most_opened.h"

#include "core/store/category_unlocks.h"
#include "core/store/db_query.h"

#include <QHash>

namespace linkory {

QList<BookmarkRow> most_opened_bookmarks(const Database& db, const std::function<bool(qint64)>& open, int limit)
{
    QList<BookmarkRow> rows;
    if (limit <= 0)
        return rows;
    QSqlQuery query = detail::run(
        db.connection(),
        QStringLiteral("SELECT b.id, b.category_id, b.title, b.url, b.hidden_flag, (f.id IS NOT NULL), c.kind "
                       "FROM bookmarks b JOIN categories c ON c.id = b.category_id "
                       "LEFT JOIN favorites f ON f.bookmark_id = b.id "
                       "WHERE b.last_open_at IS NOT NULL AND b.last_open_at <> '' "
                       "ORDER BY b.last_open_at DESC, b.id DESC"));
    QHash<qint64, bool> opened; // asked once per category
    while (rows.size() < limit && query.next()) {
        BookmarkRow row{query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString(),
                        query.value(3).toString(), query.value(4).toInt(), query.value(5).toInt() == 1};
        const int kind = query.value(6).toInt();
        bool category_open = false;
        if (kind != KIND_NORMAL) {
            auto known = opened.constFind(row.category_id);
            if (known == opened.constEnd())
                known = opened.insert(row.category_id, open && open(row.category_id));
            category_open = *known;
        }
        if (may_show_bookmark(kind, row.shown_while_locked(), category_open))
            rows.append(row);
    }
    return rows;
}

} // namespace linkory
