/*
 * Stores the outcome of link checks, one record per bookmark, and carries out the bulk edits on
 * bookmarks that can follow from them. The checking itself is not done here: link_targets picks
 * what the caller may see, and finished records come back through save_link_checks. Each bulk
 * write runs in one transaction whose commit is reached only after the whole list has gone
 * through, so an exception midway skips it.
 */
#include "core/store/link_checks.h"

#include "core/shell/address.h"
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/db_query.h"
#include "core/store/display_order.h"

namespace linkory {

using namespace detail;

QHash<qint64, LinkCheckRecord> load_link_checks(const Database& db)
{
    QSqlQuery query =
        run(db.connection(), "SELECT bookmark_id, result, status, final_url, checked_at, failed_since FROM link_checks");
    QHash<qint64, LinkCheckRecord> records;
    while (query.next()) {
        LinkCheckRecord record;
        record.bookmark_id = query.value(0).toLongLong();
        const int result = query.value(1).toInt();
        // The range test relies on unknown being the highest enumerator; a result added after it
        // would be read back as unknown.
        record.result = result >= 0 && result <= static_cast<int>(LinkResult::unknown) ? static_cast<LinkResult>(result)
                                                                                        : LinkResult::unknown;
        record.status = query.value(2).toInt();
        record.final_url = query.value(3).toString();
        record.checked_at = query.value(4).toLongLong();
        // NULL leaves failed_since unset; converting it would give 0, which is a time like any
        // other.
        if (!query.value(5).isNull())
            record.failed_since = query.value(5).toLongLong();
        records.insert(record.bookmark_id, record);
    }
    return records;
}

namespace {

// The binds follow the question marks, not the column list: bookmark_id goes last, for the WHERE,
// and the first column is filled from the row found.
void write_record(const Database& db, const LinkCheckRecord& record)
{
    // Only for a bookmark that is still there: one deleted during the check has no row to keep.
    run(db.connection(),
        "INSERT OR REPLACE INTO link_checks(bookmark_id, result, status, final_url, checked_at, failed_since) "
        "SELECT id, ?, ?, ?, ?, ? FROM bookmarks WHERE id = ?",
        {static_cast<int>(record.result), record.status, record.final_url, record.checked_at,
         record.failed_since ? QVariant(*record.failed_since) : QVariant(), record.bookmark_id});
}

} // namespace

void save_link_checks(Database& db, const QList<LinkCheckRecord>& records)
{
    Database::Transaction tx(db);
    for (const LinkCheckRecord& record : records)
        write_record(db, record);
    tx.commit();
}

QList<LinkTarget> link_targets(const Database& db, const std::function<CategoryAccess(qint64, int)>& access,
                               std::optional<qint64> category_id)
{
    QString sql = QStringLiteral("SELECT b.id, b.title, b.url, b.hidden_flag, c.id, c.name, c.kind FROM bookmarks b "
                                 "JOIN categories c ON c.id = b.category_id");
    QVariantList binds;
    if (category_id) {
        sql += QStringLiteral(" WHERE c.id = ?");
        binds.append(*category_id);
    }
    // Expands to c.sort, c.uid, c.id, b.sort, b.uid, b.id, so a category's bookmarks stay
    // together.
    sql += QStringLiteral(" ORDER BY " LK_THING_ORDER("c.") ", " LK_THING_ORDER("b."));
    QSqlQuery query = run(db.connection(), sql, binds);
    QList<LinkTarget> targets;
    QHash<qint64, CategoryAccess> seen;
    while (query.next()) {
        const qint64 category = query.value(4).toLongLong();
        // The callback is asked once per category, and its answer serves all of that category's
        // rows.
        auto known = seen.constFind(category);
        if (known == seen.constEnd())
            known = seen.insert(category, access(category, query.value(6).toInt()));
        // Under shown_while_locked a row with hidden_flag 1 is listed and one with 0 is left out.
        const bool shown = *known == CategoryAccess::everything ||
                           (*known == CategoryAccess::shown_while_locked && query.value(3).toInt() == 1);
        if (!shown)
            continue;
        targets.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(), category,
                        query.value(5).toString()});
    }
    return targets;
}

void delete_bookmarks(Database& db, const QList<qint64>& ids, const QString& snapshot, int snapshot_above)
{
    if (ids.isEmpty())
        return;
    // Copied before the transaction opens, so the snapshot still holds the rows about to go. With
    // snapshot_above 10, ten ids make no copy and eleven do; an empty path turns it off.
    if (ids.size() > snapshot_above && !snapshot.isEmpty())
        schema::copy_database(db.connection(), snapshot);
    Database::Transaction tx(db);
    for (const qint64 id : ids)
        db.delete_bookmark(id);
    tx.commit();
}

void move_bookmarks(Database& db, const QList<qint64>& ids, qint64 category_id)
{
    Database::Transaction tx(db);
    for (const qint64 id : ids)
        db.move_bookmark(id, category_id);
    tx.commit();
}

void update_addresses(Database& db, const QList<LinkCheckRecord>& redirected)
{
    Database::Transaction tx(db);
    for (const LinkCheckRecord& old : redirected) {
        const qint64 id = old.bookmark_id;
        const QString url = stored_url(old.final_url);
        if (url.isEmpty())
            continue;
        // Thrown before the commit, so one such address stops the whole batch, not just its own
        // row.
        if (is_script_address(url))
            throw UserError(SCRIPT_ADDRESS_REFUSED);
        run(db.connection(), "UPDATE bookmarks SET url = ? WHERE id = ?", {url, id});
        // No new check is made: status and time carry over, while the old final_url and
        // failed_since are dropped.
        LinkCheckRecord record;
        record.bookmark_id = id;
        record.result = LinkResult::ok;
        record.status = old.status;
        record.checked_at = old.checked_at;
        write_record(db, record);
    }
    tx.commit();
}

} // namespace linkory
