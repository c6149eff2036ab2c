/*
 * Reads the store into a sync state, works out its merge with another computer's state and writes
 * the outcome back. The state comes from read_sync_state on the store's connection or from
 * read_sync_snapshot on one of its own; plan_sync_merge then compares in memory only, and
 * apply_sync_merge writes the differences in one transaction. The plan carries a write count that
 * apply checks, so a plan made from an outdated store is not applied. merge_into_store runs these
 * steps in a row. The last functions keep the record of sync files seen.
 */
#include "core/store/sync_store.h"

#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/db_query.h"
#include "core/store/schema.h"
#include "core/store/store_clock.h"

#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <vector>

namespace linkory {

using namespace detail;
using sync::BookmarkRecord;
using sync::CategoryRecord;
using sync::FavoriteRecord;
using sync::Stamp;
using sync::State;
using sync::Tombstone;

namespace {

// A NULL column reads as a null QString, which compares equal to an empty one, so NULL and empty
// texts do not count as a difference between records.
QString text(const QSqlQuery& q, int i) { return q.isNull(i) ? QString() : q.value(i).toString(); }

// An empty password column is stored as NULL, as the store writes it.
QVariant nullable(const QString& value) { return value.isEmpty() ? QVariant() : QVariant(value); }

// One prepared statement run many times.
class Statement {
public:
    // Prepared once here and run by exec for each row, which spares parsing the SQL again for
    // thousands of bookmarks.
    Statement(const QSqlDatabase& conn, const char* sql) : m_query(conn)
    {
        if (!m_query.prepare(QString::fromUtf8(sql)))
            throw DbError(driver_text(m_query.lastError()));
    }
    // The values go in the order of the placeholders. The returned query is the statement's own,
    // so the next exec replaces its result.
    QSqlQuery& exec(const QVariantList& values)
    {
        for (const QVariant& value : values)
            bind(m_query, value);
        if (!m_query.exec())
            throw DbError(driver_text(m_query.lastError()));
        return m_query;
    }

private:
    QSqlQuery m_query;
};

} // namespace

// SQLite counts the rows inserted, updated or deleted through this connection since it was opened.
// The number therefore means something only against an earlier one from the same connection, and
// writes to sync_files raise it too.
qint64 store_write_count(const Database& db)
{
    QSqlQuery q = run(db.connection(), "SELECT total_changes()");
    return q.next() ? q.value(0).toLongLong() : 0;
}

namespace {

// One text held once when the other state has the same.
void share(QString& mine, const QString& theirs)
{
    // The texts are equal already; the assignment makes both strings use one buffer, as QString is
    // implicitly shared, and frees the second copy.
    if (mine == theirs)
        mine = theirs;
}

} // namespace

namespace {

// A store without this row has no identity to stamp changes with, so this throws instead of
// returning an empty id.
QString computer_on(const QSqlDatabase& conn)
{
    QSqlQuery q = run(conn, "SELECT computer FROM sync_meta WHERE id = 1");
    if (!q.next())
        throw DbError(QStringLiteral("数据库缺少本机的同步标识"));
    return q.value(0).toString();
}

// A column's stamps summed exactly, in two parts that cannot overflow: every local
// change moves its thing's stamp forward, so the sums move with every change,
// even when two changes get the same time (the newest time seen is ahead of the
// wall clock, or they come within a millisecond).
#define LK_STAMP_SUMS(column) \
    "coalesce(sum((" column " >> 20) & 4294967295), 0) || ':' || coalesce(sum(" column " & 1048575), 0)"

// Builds one text from four parts, for bookmarks, categories, favorites and tombstones, parted by
// slashes. A single favorite stamped 1048577 gives "1:1:1": one row, high part 1, low part 1. An
// empty table gives "0:0:0"; without the coalesce its sum would be NULL and turn the whole text
// into NULL. Categories add the sums of their second stamp, so a change to that stamp alone also
// shows.
QByteArray change_mark_on(const QSqlDatabase& conn)
{
    // Counts catch deletions; the sums of the times catch edits.
    QSqlQuery q = run(conn,
                      "SELECT (SELECT count(*) || ':' || " LK_STAMP_SUMS("changed_at") " FROM bookmarks)"
                      " || '/' || (SELECT count(*) || ':' || " LK_STAMP_SUMS("changed_at") " || ':' || "
                      LK_STAMP_SUMS("prot_changed_at") " FROM categories)"
                      " || '/' || (SELECT count(*) || ':' || " LK_STAMP_SUMS("changed_at") " FROM favorites)"
                      " || '/' || (SELECT count(*) || ':' || " LK_STAMP_SUMS("deleted_at") " FROM tombstones)");
    return q.next() ? q.value(0).toString().toLatin1() : QByteArray();
}

// The optional other state only saves memory: equal bookmark texts share its buffers, and the
// values read are the same with or without it.
State read_state_on(const QSqlDatabase& conn, const sync::State* like)
{
    State s;
    {
        QSqlQuery q = run(conn, "SELECT clock FROM sync_meta WHERE id = 1");
        s.clock = q.next() ? q.value(0).toLongLong() : 0;
    }
    {
        // sync_name is the name the computers exchange, while name is the one shown here; the two
        // can differ, and name stands in where no sync_name is set.
        QSqlQuery q = run(conn, "SELECT uid, coalesce(sync_name, name), sort, created_at, changed_at, computer, kind, "
                                "pwd_hash, pwd_salt, prot_changed_at, prot_computer FROM categories");
        while (q.next()) {
            CategoryRecord r{text(q, 0), text(q, 1), q.value(2).toLongLong(), text(q, 3),
                             Stamp{q.value(4).toLongLong(), text(q, 5)}, q.value(6).toInt(), text(q, 7), text(q, 8),
                             Stamp{q.value(9).toLongLong(), text(q, 10)}};
            s.categories.insert(r.uid, r);
        }
    }
    {
        // The texts every row shares are made once: the category ids and this computer's id.
        QHash<qint64, QString> category_uid;
        // Bookmark rows point to a category by local row id, which means nothing on another
        // computer, so ids are translated to uids.
        QSqlQuery ids = run(conn, "SELECT id, uid FROM categories");
        while (ids.next())
            category_uid.insert(ids.value(0).toLongLong(), text(ids, 1));
        const QString me = computer_on(conn);
        QSqlQuery q = run(conn, "SELECT uid, category_id, title, url, hidden_flag, sort, created_at, changed_at, "
                                "computer FROM bookmarks");
        // Room for a large store from the start, to avoid rehashing while rows come in; it is not
        // a limit.
        s.bookmarks.reserve(20000);
        while (q.next()) {
            // A NULL computer means the row was last changed here, so this computer's own id is
            // filled in.
            BookmarkRecord r{text(q, 0), category_uid.value(q.value(1).toLongLong()), text(q, 2), text(q, 3),
                             q.value(4).toInt(), q.value(5).toLongLong(), text(q, 6),
                             Stamp{q.value(7).toLongLong(), q.isNull(8) ? me : text(q, 8)}};
            // Bookmarks are paired by uid. Both states are in memory during a merge and mostly
            // repeat each other in stores that sync often, so sharing the texts can save much of
            // the second copy.
            if (like) {
                const auto same = like->bookmarks.constFind(r.uid);
                if (same != like->bookmarks.cend()) {
                    share(r.uid, same->uid);
                    share(r.title, same->title);
                    share(r.url, same->url);
                    share(r.created_at, same->created_at);
                }
            }
            s.bookmarks.insert(r.uid, std::move(r));
        }
    }
    {
        QSqlQuery q = run(conn, "SELECT uid, slot, changed_at, computer FROM favorites");
        while (q.next()) {
            FavoriteRecord r{text(q, 0), q.value(1).toInt(), Stamp{q.value(2).toLongLong(), text(q, 3)}};
            s.favorites.insert(r.uid, r);
        }
    }
    {
        // All three kinds share one table and are split by the kind column; a row of another kind
        // is passed over.
        QSqlQuery q = run(conn, "SELECT kind, uid, deleted_at, computer, into_uid FROM tombstones");
        while (q.next()) {
            const QString kind = text(q, 0);
            Tombstone t{text(q, 1), Stamp{q.value(2).toLongLong(), text(q, 3)}, text(q, 4)};
            if (kind == sync::KIND_CATEGORY)
                s.deleted_categories.insert(t.uid, t);
            else if (kind == sync::KIND_BOOKMARK)
                s.deleted_bookmarks.insert(t.uid, t);
            else if (kind == sync::KIND_FAVORITE)
                s.deleted_favorites.insert(t.uid, t);
        }
    }
    // Local changes are stamped past the clock without moving it: the state's clock is its newest time.
    for (const CategoryRecord& r : std::as_const(s.categories))
        s.clock = std::max(s.clock, r.latest().at);
    // With a stored clock of 100 and a bookmark changed at 140, the state's clock becomes 140.
    for (const BookmarkRecord& r : std::as_const(s.bookmarks))
        s.clock = std::max(s.clock, r.changed.at);
    for (const FavoriteRecord& r : std::as_const(s.favorites))
        s.clock = std::max(s.clock, r.changed.at);
    // Deletions count as well: the newest event may be one that left no row but its tombstone.
    for (const auto* dead : {&s.deleted_categories, &s.deleted_bookmarks, &s.deleted_favorites}) {
        for (const Tombstone& t : *dead)
            s.clock = std::max(s.clock, t.deleted.at);
    }
    return s;
}

} // namespace

QString sync_computer_id(const Database& db) { return computer_on(db.connection()); }

// Computed from the data alone, so unlike store_write_count it can be compared with the mark a
// snapshot took through another connection.
QByteArray sync_change_mark(const Database& db) { return change_mark_on(db.connection()); }

sync::State read_sync_state(const Database& db, const sync::State* like)
{
    return read_state_on(db.connection(), like);
}

// Opens the database by path instead of taking a Database, because Qt allows a connection to be
// used only in the thread that created it.
SyncSnapshot read_sync_snapshot(const QString& db_path, const sync::State* like)
{
    // A connection of this thread's own, read-only: in WAL mode it neither waits
    // for the program's writes nor holds them up, and one read transaction makes
    // the mark and the state the same moment's.
    static std::atomic<int> serial{0};
    // Qt's connection names are global to the process; the atomic counter keeps snapshots taken at
    // the same time from replacing each other's connection.
    const QString name = QStringLiteral("sync-snapshot-%1").arg(++serial);
    SyncSnapshot out;
    {
        // The inner block ends the life of conn before removeDatabase is called, which Qt
        // requires: no QSqlDatabase or query may still use the name.
        QSqlDatabase conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        conn.setDatabaseName(db_path);
        conn.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        // Declared after conn, so it runs first when the block is left, also by an exception.
        const auto close = qScopeGuard([&conn]() { conn.close(); });
        if (!conn.open())
            throw DbError(driver_text(conn.lastError()));
        // Without the transaction each SELECT would see its own moment, and a write between two of
        // them could give a state that never existed or that does not fit its mark.
        if (!conn.transaction())
            throw DbError(driver_text(conn.lastError()));
        out.mark = change_mark_on(conn);
        out.state = read_state_on(conn, like);
        conn.commit();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Touches no database, only its arguments, so it can run away from the store's thread. It leaves
// write_count for the caller to set: the count has to belong to the store as it was when the local
// state was read, and on the connection that apply_sync_merge will use.
SyncMergePlan plan_sync_merge(sync::State local, sync::State remote, bool confirm_deletions)
{
    SyncMergePlan plan;
    plan.local = std::move(local);
    const State& here_state = plan.local;
    SyncMergeResult& result = plan.result;
    // The other state becomes the merged one: the two stores' worth of bookmarks are held once each.
    result.merged = sync::merge(std::move(remote), here_state);
    const State& merged = result.merged;

    int deleted = 0;
    int joined = 0;
    // The other computer's copies that took the place of one here: no new address.
    QSet<QString> joined_into;
    // The bookmarks to delete here, found once.
    for (auto it = here_state.bookmarks.cbegin(); it != here_state.bookmarks.cend(); ++it) {
        // A bookmark here that the merged state lacks has to go. Its tombstone tells why: with an
        // uid in "into" it was joined with another copy, otherwise, or with no tombstone found, it
        // counts as deleted.
        if (merged.bookmarks.contains(it.key()))
            continue;
        plan.gone.append(it.key());
        const QString into = merged.deleted_bookmarks.value(it.key()).into;
        if (into.isEmpty()) {
            ++deleted;
        } else {
            ++joined;
            joined_into.insert(into);
        }
    }
    // The bookmarks to write, found once: new ones, and changed ones.
    for (auto it = merged.bookmarks.cbegin(); it != merged.bookmarks.cend(); ++it) {
        const auto here = here_state.bookmarks.constFind(it.key());
        if (here == here_state.bookmarks.cend()) {
            // If A here and B there are the same page and B is kept, A goes to gone and counts as
            // joined, while B is written as a new row but not counted as added.
            result.bookmarks_added += joined_into.contains(it.key()) ? 0 : 1;
            plan.to_write.emplace_back(it.key(), true);
        } else if (!(*here == *it)) {
            ++result.other_changes;
            plan.to_write.emplace_back(it.key(), false);
        }
    }
    result.bookmarks_deleted = deleted;
    result.bookmarks_joined = joined;
    // Holds back a merge that would delete more than 20 bookmarks and more than half of those
    // here, until confirmed. With 40 bookmarks, 21 deletions are held back (42 > 40); with 100, 50
    // are not (100 > 100 is false). Joined bookmarks do not count.
    result.held_back = deleted > 20 && deleted * 2 > here_state.bookmarks.size() && !confirm_deletions;
    return plan;
}

SyncMergeResult merge_into_store(Database& db, sync::State remote, bool confirm_deletions,
                                 const QString& snapshot)
{
    // Has to come before the next line, which moves remote away. Passing remote lets the local
    // texts share its buffers.
    State local = read_sync_state(db, &remote);
    SyncMergePlan plan = plan_sync_merge(std::move(local), std::move(remote), confirm_deletions);
    // Set after planning, but reading, planning and applying follow each other in this one call,
    // so the check in apply passes unless something else writes through the connection meanwhile.
    plan.write_count = store_write_count(db);
    std::optional<SyncMergeResult> done = apply_sync_merge(db, std::move(plan), snapshot);
    if (!done)
        throw DbError(QStringLiteral("数据库在合并时被改动"));
    return std::move(*done);
}

// Gives the result unapplied when it is held back, nothing when the store was written since the
// plan or no count was set, and otherwise the result after writing. A caller that gets nothing has
// to read and plan again.
std::optional<SyncMergeResult> apply_sync_merge(Database& db, SyncMergePlan plan, const QString& snapshot)
{
    SyncMergeResult& result = plan.result;
    // result is a reference into plan, so a plain return would copy the whole merged state.
    if (result.held_back)
        return std::move(result);
    // Worked out from the store as it was: not when anything was written since.
    if (plan.write_count < 0 || store_write_count(db) != plan.write_count)
        return std::nullopt;
    const State& local = plan.local;
    const State& merged = result.merged;
    const int deleted = result.bookmarks_deleted;
    const int joined = result.bookmarks_joined;
    const QHash<QString, QString> shown = sync::shown_names(merged);
    // The state holds the exchanged names, so the names shown here are read separately to tell
    // which of them change.
    QHash<QString, QString> local_shown;
    {
        QSqlQuery q = run(db.connection(), "SELECT uid, name FROM categories");
        while (q.next())
            local_shown.insert(text(q, 0), text(q, 1));
    }
    for (auto it = merged.categories.cbegin(); it != merged.categories.cend(); ++it) {
        // A category's shown name can change while its record stays the same, so both are
        // compared. One that is new here is compared with a default record and so counts as a
        // change.
        const bool same = local.categories.value(it.key()) == *it &&
                          local_shown.value(it.key()) == shown.value(it.key(), it->name);
        result.other_changes += same ? 0 : 1;
    }
    for (auto it = local.categories.cbegin(); it != local.categories.cend(); ++it)
        result.other_changes += merged.categories.contains(it.key()) ? 0 : 1;
    for (auto it = merged.favorites.cbegin(); it != merged.favorites.cend(); ++it)
        result.other_changes += local.favorites.value(it.key()) == *it ? 0 : 1;
    for (auto it = local.favorites.cbegin(); it != local.favorites.cend(); ++it)
        result.other_changes += merged.favorites.contains(it.key()) ? 0 : 1;
    // Kept apart from the counted changes: a tombstone alters nothing the user sees, yet it has to
    // be stored or the deletion would be forgotten here.
    const bool tombstones_changed = merged.deleted_categories != local.deleted_categories ||
                                    merged.deleted_bookmarks != local.deleted_bookmarks ||
                                    merged.deleted_favorites != local.deleted_favorites;
    // Nothing to write, so no transaction is opened. The removal of old tombstones below is
    // skipped too and waits for a merge that writes.
    if (!result.changed_here() && !tombstones_changed && merged.clock <= local.clock)
        return std::move(result);

    const QSqlDatabase conn = db.connection();
    // Only a merge that takes bookmarks away makes the copy, and only when a path is given. It
    // comes before the transaction, so it holds the store as it was.
    if (deleted + joined > 0 && !snapshot.isEmpty())
        schema::copy_database(conn, snapshot);

    // The order of the writes matters. Categories come first, since new bookmarks need their row
    // ids; bookmarks come before the favorites that point to them; categories that are gone go
    // last, after their bookmarks have been moved or deleted. The applying flag is set and cleared
    // inside this transaction, so a committed store never keeps it set.
    Database::Transaction tx(db);
    // The rows below carry the other computers' ids and times: the triggers stand aside.
    run(conn, "UPDATE sync_meta SET applying = 1");

    Statement insert_category(conn, "INSERT INTO categories(uid, name, sync_name, sort, created_at, changed_at, "
                                    "computer, kind, pwd_hash, pwd_salt, prot_changed_at, prot_computer) "
                                    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Statement update_category(conn, "UPDATE categories SET name = ?, sync_name = ?, sort = ?, created_at = ?, "
                                    "changed_at = ?, computer = ?, kind = ?, pwd_hash = ?, pwd_salt = ?, "
                                    "prot_changed_at = ?, prot_computer = ? WHERE uid = ?");
    for (auto it = merged.categories.cbegin(); it != merged.categories.cend(); ++it) {
        const CategoryRecord& r = *it;
        const auto here = local.categories.constFind(it.key());
        const QString& created = r.created_at;
        const QString name = shown.value(r.uid, r.name);
        // An existing row is found by uid and updated in place, which keeps its local id and with
        // it the bookmarks that refer to it.
        if (here == local.categories.cend()) {
            insert_category.exec({r.uid, name, r.name, r.sort, created, r.changed.at, r.changed.computer, r.kind,
                                  nullable(r.pwd_hash), nullable(r.pwd_salt), r.prot_changed.at,
                                  r.prot_changed.computer});
        } else if (!(*here == r) || local_shown.value(r.uid) != name) {
            update_category.exec({name, r.name, r.sort, created, r.changed.at, r.changed.computer, r.kind,
                                  nullable(r.pwd_hash), nullable(r.pwd_salt), r.prot_changed.at,
                                  r.prot_changed.computer, r.uid});
        }
    }
    // Read after the inserts above, so it also knows the ids that new categories have just been
    // given.
    QHash<QString, qint64> category_id;
    {
        QSqlQuery q = run(conn, "SELECT uid, id FROM categories");
        while (q.next())
            category_id.insert(q.value(0).toString(), q.value(1).toLongLong());
    }

    Statement insert_bookmark(conn, "INSERT INTO bookmarks(uid, category_id, title, url, hidden_flag, sort, "
                                    "created_at, changed_at, computer) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Statement update_bookmark(conn, "UPDATE bookmarks SET category_id = ?, title = ?, url = ?, hidden_flag = ?, "
                                    "sort = ?, created_at = ?, changed_at = ?, computer = ? WHERE uid = ?");
    for (const auto& [uid, added] : plan.to_write) {
        // The uid is always found, as to_write was filled from this same merged state.
        const BookmarkRecord& r = merged.bookmarks.find(uid).value();
        const QVariant category = category_id.value(r.category_uid);
        const QString& created = r.created_at;
        if (added)
            insert_bookmark.exec({r.uid, category, r.title, r.url, r.hidden_flag, r.sort, created, r.changed.at,
                                  r.changed.computer});
        else
            update_bookmark.exec({category, r.title, r.url, r.hidden_flag, r.sort, created, r.changed.at,
                                  r.changed.computer, r.uid});
    }

    // Goes before the bookmark deletions, so no favorite is left pointing to a bookmark that is
    // being removed.
    Statement delete_favorite(conn, "DELETE FROM favorites WHERE uid = ?");
    for (auto it = local.favorites.cbegin(); it != local.favorites.cend(); ++it) {
        if (!merged.favorites.contains(it.key()))
            delete_favorite.exec({it.key()});
    }
    Statement delete_bookmark(conn, "DELETE FROM bookmarks WHERE uid = ?");
    for (const QString& uid : std::as_const(plan.gone))
        delete_bookmark.exec({uid});
    // A favorite has the uid of its bookmark; the SELECT turns it into the local row id. If no
    // bookmark has that uid, the SELECT is empty and no favorite is inserted.
    Statement insert_favorite(conn, "INSERT INTO favorites(uid, slot, bookmark_id, changed_at, computer) "
                                    "SELECT ?, ?, id, ?, ? FROM bookmarks WHERE uid = ?");
    Statement update_favorite(conn, "UPDATE favorites SET slot = ?, changed_at = ?, computer = ? WHERE uid = ?");
    for (auto it = merged.favorites.cbegin(); it != merged.favorites.cend(); ++it) {
        const FavoriteRecord& r = *it;
        const auto here = local.favorites.constFind(it.key());
        if (here == local.favorites.cend())
            insert_favorite.exec({r.uid, r.slot, r.changed.at, r.changed.computer, r.uid});
        else if (!(*here == r))
            update_favorite.exec({r.slot, r.changed.at, r.changed.computer, r.uid});
    }
    Statement delete_category(conn, "DELETE FROM categories WHERE uid = ?");
    for (auto it = local.categories.cbegin(); it != local.categories.cend(); ++it) {
        if (!merged.categories.contains(it.key()))
            delete_category.exec({it.key()});
    }

    if (tombstones_changed) {
        Statement put_tombstone(conn, "INSERT OR REPLACE INTO tombstones(kind, uid, deleted_at, computer, into_uid) "
                                      "VALUES(?, ?, ?, ?, ?)");
        Statement drop_tombstone(conn, "DELETE FROM tombstones WHERE kind = ? AND uid = ?");
        // Pairs each kind's name with its tombstones before and after, so one loop serves all
        // three tables of the state.
        struct Kind {
            const QString* kind;
            const QHash<QString, Tombstone>* here;
            const QHash<QString, Tombstone>* merged;
        };
        const Kind kinds[] = {
            {&sync::KIND_CATEGORY, &local.deleted_categories, &merged.deleted_categories},
            {&sync::KIND_BOOKMARK, &local.deleted_bookmarks, &merged.deleted_bookmarks},
            {&sync::KIND_FAVORITE, &local.deleted_favorites, &merged.deleted_favorites},
        };
        for (const Kind& k : kinds) {
            // Writes only new or changed tombstones; those already stored alike are left alone.
            for (const Tombstone& t : *k.merged) {
                const auto here = k.here->constFind(t.uid);
                if (here == k.here->cend() || !(*here == t))
                    put_tombstone.exec({*k.kind, t.uid, t.deleted.at, t.deleted.computer, nullable(t.into)});
            }
            // A tombstone that the merged state no longer has is dropped, or it would come back
            // with the next read of the store.
            for (const Tombstone& t : *k.here) {
                if (!k.merged->contains(t.uid))
                    drop_tombstone.exec({*k.kind, t.uid});
            }
        }
    }
    // Old enough tombstones go: every computer has long seen them.
    const qint64 cutoff = store_now_us(db) - TOMBSTONE_KEEP_DAYS * 24 * 3600 * qint64(1000000);
    // The cutoff comes from the database's own clock, as the stamps do, so a shifted store clock
    // moves both together.
    run(conn, "DELETE FROM tombstones WHERE deleted_at < ?", {cutoff});
    // max keeps the stored clock from going back when the merged one is older.
    run(conn, "UPDATE sync_meta SET applying = 0, clock = max(clock, ?)", {merged.clock});
    tx.commit();
    // The merged state stays what the store holds.
    for (QHash<QString, Tombstone>* dead :
         {&result.merged.deleted_categories, &result.merged.deleted_bookmarks, &result.merged.deleted_favorites})
        dead->removeIf([cutoff](const auto& entry) { return entry.value().deleted.at < cutoff; });
    return std::move(result);
}

// Keyed by file name. A NULL in sent_keys reads back as an empty array, matching how
// record_sync_files stores it.
QHash<QString, SyncFileSeen> read_sync_files(const Database& db)
{
    QHash<QString, SyncFileSeen> out;
    QSqlQuery q =
        run(db.connection(), "SELECT name, etag, size, modified, digest, sent_clock, sent_keys FROM sync_files");
    while (q.next()) {
        SyncFileSeen f{text(q, 0), text(q, 1), q.value(2).toLongLong(), text(q, 3), q.value(4).toString().toLatin1(),
                       q.value(5).toLongLong(), q.value(6).toByteArray()};
        out.insert(f.name, f);
    }
    return out;
}

// Replaces the entries of the files given and leaves the others; all are recorded together or not
// at all. An empty list returns before a transaction is opened.
void record_sync_files(Database& db, const QList<SyncFileSeen>& files)
{
    if (files.isEmpty())
        return;
    Database::Transaction tx(db);
    Statement upsert(db.connection(), "INSERT OR REPLACE INTO sync_files(name, etag, size, modified, digest, sent_clock, "
                                      "sent_keys) VALUES(?, ?, ?, ?, ?, ?, ?)");
    for (const SyncFileSeen& f : files)
        upsert.exec({f.name, f.etag, f.size, f.modified, QString::fromLatin1(f.digest), f.sent_clock,
                     f.sent_keys.isEmpty() ? QVariant() : QVariant(f.sent_keys)});
    tx.commit();
}

// Afterwards read_sync_files returns an empty hash, so every file looks as if it had not been seen
// before.
void forget_sync_files(Database& db)
{
    Database::Transaction tx(db);
    run(db.connection(), "DELETE FROM sync_files");
    tx.commit();
}

} // namespace linkory
