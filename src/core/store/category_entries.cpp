#include "core/store/category_entries.h"

#include "core/store/db.h"
#include "core/store/db_query.h"
#include "core/store/display_order.h"

namespace linkory {

QList<CategoryEntry> list_category_entries(const Database& db, int limit)
{
    // The counts only for the rows kept: counting for every row before the limit
    // would cost what exists, not what is shown.
    QSqlQuery query = detail::run(db.connection(),
                                  "SELECT c.id, c.name, c.kind, "
                                  "(SELECT count(*) FROM bookmarks b WHERE b.category_id = c.id) "
                                  "FROM (SELECT id, name, kind, sort, uid FROM categories "
                                  "ORDER BY " LK_THING_ORDER("") " LIMIT ?) c "
                                  "ORDER BY " LK_THING_ORDER("c."),
                                  {limit});
    QList<CategoryEntry> out;
    while (query.next())
        out.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toInt(), query.value(3).toLongLong()});
    return out;
}

qint64 category_count(const Database& db)
{
    QSqlQuery query = detail::run(db.connection(), "SELECT count(*) FROM categories");
    return query.next() ? query.value(0).toLongLong() : 0;
}

} // namespace linkory
