#include "core/store/schema.h"

#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/store/db_query.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace linkory::schema {

using namespace detail;

namespace {

// Microseconds since the epoch; julianday keeps milliseconds.
#define LK_NOW_US "CAST((julianday('now') - 2440587.5) * 86400000000.0 AS INTEGER)"
#define LK_CLOCK "(SELECT clock FROM sync_meta)"
// The hybrid clock: a change is never behind the wall clock, the newest time a
// merge has seen, or the thing's own last change. New bookmarks take the wall
// clock by default: nothing else has seen their ids, and a trigger on every
// insert would make an import several times slower.
#define LK_STAMP(previous) "max(" LK_NOW_US ", " LK_CLOCK " + 1, coalesce(" previous ", 0) + 1)"
#define LK_ME "(SELECT computer FROM sync_meta)"
// A merge writes the other computers' ids and times itself.
#define LK_LOCAL "(SELECT applying FROM sync_meta) = 0"
#define LK_NEW_ID "lower(hex(randomblob(16)))"

// Every synchronised thing gets an id, the time of its last change and the
// computer that made it; a deletion leaves a tombstone. Defaults and triggers
// do it, so that every write of the program, whoever makes it, is counted.
const char* const IDENTITY_AND_CLOCKS[] = {
    "CREATE TABLE sync_meta ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " computer TEXT NOT NULL,"
    " clock INTEGER NOT NULL,"
    " applying INTEGER NOT NULL DEFAULT 0)",
    "INSERT INTO sync_meta(id, computer, clock) VALUES(1, " LK_NEW_ID ", " LK_NOW_US ")",
    "CREATE TABLE tombstones ("
    " kind TEXT NOT NULL,"
    " uid TEXT NOT NULL,"
    " deleted_at INTEGER NOT NULL,"
    " computer TEXT NOT NULL,"
    " into_uid TEXT,"
    " PRIMARY KEY (kind, uid)) WITHOUT ROWID",
    // What the last synchronisation saw of each state file in the shared folder,
    // so that only files that changed are fetched again.
    "CREATE TABLE sync_files ("
    " name TEXT PRIMARY KEY,"
    " etag TEXT NOT NULL DEFAULT '',"
    " size INTEGER NOT NULL DEFAULT -1,"
    " modified TEXT NOT NULL DEFAULT '',"
    " digest TEXT NOT NULL DEFAULT '',"
    " sent_clock INTEGER NOT NULL DEFAULT 0)",
    "ALTER TABLE categories ADD COLUMN uid TEXT",
    // The name as the user gave it; "name" is what the category shows, which a
    // same-named category of another computer may have marked.
    "ALTER TABLE categories ADD COLUMN sync_name TEXT",
    "ALTER TABLE categories ADD COLUMN changed_at INTEGER",
    "ALTER TABLE categories ADD COLUMN computer TEXT",
    // The protection (kind, password hash and salt) changes on a clock of its own,
    // so that a rename on one computer and a lock on another both survive.
    "ALTER TABLE categories ADD COLUMN prot_changed_at INTEGER",
    "ALTER TABLE categories ADD COLUMN prot_computer TEXT",
    // Rebuilt for its defaults: a new bookmark gets its id and time without a trigger.
    // Its computer is NULL while it is this computer's own.
    "CREATE TABLE bookmarks_v2 ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,"
    " title TEXT NOT NULL DEFAULT '',"
    " url TEXT NOT NULL,"
    " hidden_flag INTEGER NOT NULL DEFAULT 0,"
    " sort INTEGER NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL,"
    " last_open_at TEXT,"
    " uid TEXT DEFAULT (" LK_NEW_ID "),"
    " changed_at INTEGER DEFAULT (" LK_NOW_US "),"
    " computer TEXT)",
    "INSERT INTO bookmarks_v2(id, category_id, title, url, hidden_flag, sort, created_at, last_open_at, changed_at)"
    " SELECT id, category_id, title, url, hidden_flag, sort, created_at, last_open_at, " LK_CLOCK " FROM bookmarks",
    // The ids of deleted bookmarks are not given out again.
    "UPDATE sqlite_sequence SET seq = max(seq, coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'bookmarks'), 0))"
    " WHERE name = 'bookmarks_v2'",
    // Also when every bookmark was deleted: the new table then has no counter yet.
    "INSERT INTO sqlite_sequence(name, seq) SELECT 'bookmarks_v2', seq FROM sqlite_sequence WHERE name = 'bookmarks'"
    " AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'bookmarks_v2')",
    "DROP TABLE bookmarks",
    "ALTER TABLE bookmarks_v2 RENAME TO bookmarks",
    "CREATE INDEX idx_bookmarks_cat ON bookmarks(category_id, sort)",
    "CREATE INDEX idx_bookmarks_url ON bookmarks(url)",
    "ALTER TABLE favorites ADD COLUMN uid TEXT",
    "ALTER TABLE favorites ADD COLUMN changed_at INTEGER",
    "ALTER TABLE favorites ADD COLUMN computer TEXT",
    "UPDATE categories SET uid = " LK_NEW_ID ", sync_name = name, changed_at = " LK_CLOCK ", computer = " LK_ME
    ", prot_changed_at = " LK_CLOCK ", prot_computer = " LK_ME,
    // A favourite slot is known by the bookmark it holds: two computers that pin
    // the same bookmark pin one thing.
    "UPDATE favorites SET uid = (SELECT b.uid FROM bookmarks b WHERE b.id = favorites.bookmark_id),"
    " changed_at = " LK_CLOCK ", computer = " LK_ME,
    "CREATE UNIQUE INDEX idx_categories_uid ON categories(uid)",
    "CREATE UNIQUE INDEX idx_bookmarks_uid ON bookmarks(uid)",
    "CREATE UNIQUE INDEX idx_favorites_uid ON favorites(uid)",

    "CREATE TRIGGER categories_added AFTER INSERT ON categories WHEN " LK_LOCAL " BEGIN"
    " UPDATE categories SET uid = coalesce(NEW.uid, " LK_NEW_ID "), sync_name = coalesce(NEW.sync_name, NEW.name),"
    " changed_at = " LK_STAMP("NULL") ", computer = " LK_ME ", prot_changed_at = " LK_STAMP("NULL")
    ", prot_computer = " LK_ME " WHERE id = NEW.id; END",
    "CREATE TRIGGER categories_changed AFTER UPDATE OF name, sort ON categories WHEN " LK_LOCAL
    " AND (NEW.name IS NOT OLD.name OR NEW.sort IS NOT OLD.sort) BEGIN"
    " UPDATE categories SET changed_at = " LK_STAMP("OLD.changed_at") ", computer = " LK_ME
    ", sync_name = CASE WHEN NEW.name IS NOT OLD.name THEN NEW.name ELSE sync_name END WHERE id = NEW.id; END",
    "CREATE TRIGGER categories_protected AFTER UPDATE OF kind, pwd_hash, pwd_salt ON categories WHEN " LK_LOCAL
    " AND (NEW.kind IS NOT OLD.kind OR NEW.pwd_hash IS NOT OLD.pwd_hash OR NEW.pwd_salt IS NOT OLD.pwd_salt) BEGIN"
    " UPDATE categories SET prot_changed_at = " LK_STAMP("OLD.prot_changed_at") ", prot_computer = " LK_ME
    " WHERE id = NEW.id; END",
    "CREATE TRIGGER categories_deleted AFTER DELETE ON categories WHEN " LK_LOCAL " BEGIN"
    " INSERT OR REPLACE INTO tombstones(kind, uid, deleted_at, computer) VALUES('category', OLD.uid, "
    LK_STAMP("max(OLD.changed_at, OLD.prot_changed_at)") ", " LK_ME "); END",

    "CREATE TRIGGER bookmarks_changed AFTER UPDATE OF category_id, title, url, hidden_flag, sort ON bookmarks WHEN "
    LK_LOCAL " AND (NEW.category_id IS NOT OLD.category_id OR NEW.title IS NOT OLD.title OR NEW.url IS NOT OLD.url"
    " OR NEW.hidden_flag IS NOT OLD.hidden_flag OR NEW.sort IS NOT OLD.sort) BEGIN"
    " UPDATE bookmarks SET changed_at = " LK_STAMP("OLD.changed_at") ", computer = NULL WHERE id = NEW.id; END",
    "CREATE TRIGGER bookmarks_deleted AFTER DELETE ON bookmarks WHEN " LK_LOCAL " BEGIN"
    " INSERT OR REPLACE INTO tombstones(kind, uid, deleted_at, computer) VALUES('bookmark', OLD.uid, "
    LK_STAMP("OLD.changed_at") ", " LK_ME "); END",

    "CREATE TRIGGER favorites_added AFTER INSERT ON favorites WHEN " LK_LOCAL " BEGIN"
    " UPDATE favorites SET uid = (SELECT b.uid FROM bookmarks b WHERE b.id = NEW.bookmark_id), changed_at = "
    LK_STAMP("(SELECT t.deleted_at FROM tombstones t WHERE t.kind = 'favorite' AND t.uid = (SELECT b.uid FROM "
             "bookmarks b WHERE b.id = NEW.bookmark_id))")
    ", computer = " LK_ME " WHERE id = NEW.id;"
    " DELETE FROM tombstones WHERE kind = 'favorite' AND uid = (SELECT b.uid FROM bookmarks b WHERE b.id = "
    "NEW.bookmark_id); END",
    "CREATE TRIGGER favorites_changed AFTER UPDATE OF slot, bookmark_id ON favorites WHEN " LK_LOCAL
    " AND (NEW.slot IS NOT OLD.slot OR NEW.bookmark_id IS NOT OLD.bookmark_id) BEGIN"
    " UPDATE favorites SET uid = (SELECT b.uid FROM bookmarks b WHERE b.id = NEW.bookmark_id), changed_at = "
    LK_STAMP("OLD.changed_at") ", computer = " LK_ME " WHERE id = NEW.id; END",
    "CREATE TRIGGER favorites_deleted AFTER DELETE ON favorites WHEN " LK_LOCAL " BEGIN"
    " INSERT OR REPLACE INTO tombstones(kind, uid, deleted_at, computer) VALUES('favorite', OLD.uid, "
    LK_STAMP("OLD.changed_at") ", " LK_ME "); END",
};

void add_identity_and_clocks(const QSqlDatabase& conn)
{
    for (const char* statement : IDENTITY_AND_CLOCKS)
        run(conn, statement);
}

// What the dead-link check found, per bookmark: this computer's own, so no
// trigger counts it for synchronisation. A row goes with its bookmark, and with
// the bookmark's address: a result says nothing about another address.
const char* const LINK_CHECKS[] = {
    "CREATE TABLE link_checks ("
    " bookmark_id INTEGER PRIMARY KEY REFERENCES bookmarks(id) ON DELETE CASCADE,"
    " result INTEGER NOT NULL,"
    " status INTEGER NOT NULL DEFAULT 0,"
    " final_url TEXT NOT NULL DEFAULT '',"
    " checked_at INTEGER NOT NULL,"
    " failed_since INTEGER)",
    "CREATE TRIGGER link_checks_address AFTER UPDATE OF url ON bookmarks WHEN NEW.url IS NOT OLD.url BEGIN"
    " DELETE FROM link_checks WHERE bookmark_id = NEW.id; END",
};

void add_link_checks(const QSqlDatabase& conn)
{
    for (const char* statement : LINK_CHECKS)
        run(conn, statement);
}

// Numbers the rows 0..n-1 in the order `select` gives their ids in; only the
// rows that move are written.
void number_in_order(const QSqlDatabase& conn, const QString& select, const QVariantList& binds,
                     const char* update)
{
    QSqlQuery rows = run(conn, select, binds);
    QList<qint64> ids;
    while (rows.next())
        ids.append(rows.value(0).toLongLong());
    rows.finish();
    for (qsizetype i = 0; i < ids.size(); ++i)
        run(conn, update, {qint64(i), ids.at(i), qint64(i)});
}

// Rows that shared a place went by their row ids (the first version's restore
// kept a payload's sorts beside the stored ones; two computers' things meet in
// one place). From here on such ties go by the synchronised ids: the order
// shown so far is first written into the places of every list that holds a
// tie. The indexes that give the order then carry the ids too, so that a
// category of 20,000 bookmarks is read in its order without a sort.
void order_by_synchronised_ids(const QSqlDatabase& conn)
{
    if (run(conn, "SELECT 1 FROM categories GROUP BY sort HAVING count(*) > 1 LIMIT 1").next())
        number_in_order(conn, QStringLiteral("SELECT id FROM categories ORDER BY sort, id"), {},
                        "UPDATE categories SET sort = ? WHERE id = ? AND sort <> ?");
    QList<qint64> tied;
    {
        QSqlQuery q = run(conn, "SELECT DISTINCT category_id FROM "
                                "(SELECT category_id FROM bookmarks GROUP BY category_id, sort HAVING count(*) > 1)");
        while (q.next())
            tied.append(q.value(0).toLongLong());
    }
    for (qint64 category : std::as_const(tied))
        number_in_order(conn, QStringLiteral("SELECT id FROM bookmarks WHERE category_id = ? ORDER BY sort, id"),
                        {category}, "UPDATE bookmarks SET sort = ? WHERE id = ? AND sort <> ?");
    number_in_order(conn, QStringLiteral("SELECT id FROM favorites ORDER BY slot, id"), {},
                    "UPDATE favorites SET slot = ? WHERE id = ? AND slot <> ?");
    for (const char* statement : {"DROP INDEX IF EXISTS idx_bookmarks_cat",
                                  "CREATE INDEX idx_bookmarks_cat ON bookmarks(category_id, sort, uid)",
                                  "DROP INDEX IF EXISTS idx_categories_sort",
                                  "CREATE INDEX idx_categories_sort ON categories(sort, uid)"})
        run(conn, statement);
}

} // namespace

void copy_database(const QSqlDatabase& conn, const QString& target)
{
    const QString dir = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(dir))
        throw DbError(QStringLiteral("无法创建目录 %1").arg(dir));
    make_file_private(dir);
    const QString temporary = target + QStringLiteral(".part");
    QFile::remove(temporary);
    QSqlQuery query(conn);
    if (!query.prepare(QStringLiteral("VACUUM INTO ?")))
        throw DbError(driver_text(query.lastError()));
    query.addBindValue(temporary);
    if (!query.exec()) {
        const QString text = driver_text(query.lastError());
        QFile::remove(temporary);
        throw DbError(QStringLiteral("无法保存数据库的副本 %1：%2").arg(target, text));
    }
    query.finish();
    make_file_private(temporary);
    // A copy left by an earlier attempt shows the file as it was then, not now.
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        throw DbError(QStringLiteral("无法保存数据库的副本 %1").arg(target));
    }
}

namespace {

// What the own file held when it was last sent, one key per own record and its
// time: the next upload counts what it sends against it, whatever the clocks did.
void add_sent_keys(const QSqlDatabase& conn)
{
    if (!run(conn, "SELECT 1 FROM pragma_table_info('sync_files') WHERE name = 'sent_keys'").next())
        run(conn, "ALTER TABLE sync_files ADD COLUMN sent_keys BLOB");
}

} // namespace

const std::vector<Upgrade>& upgrades()
{
    static const std::vector<Upgrade> steps{
        {2, add_identity_and_clocks}, {3, add_link_checks}, {4, order_by_synchronised_ids}, {5, add_sent_keys}};
    return steps;
}

int stored_version(const QSqlDatabase& conn)
{
    QSqlQuery query = run(conn, "PRAGMA user_version");
    return query.next() ? query.value(0).toInt() : 0;
}

void refuse_newer(int stored, int known)
{
    if (stored > known)
        throw DbError(QStringLiteral("此数据库文件来自更新版本的程序（格式 %1，本程序只认识到格式 %2），为免损坏数据，没有打开它。")
                          .arg(stored)
                          .arg(known));
}

QString upgrade_snapshot_path(const QString& db_path, int from)
{
    const QFileInfo file(db_path);
    return QDir(file.absolutePath())
        .filePath(QStringLiteral("snapshots/%1.v%2.db").arg(file.completeBaseName()).arg(from));
}

void run_upgrades(const QSqlDatabase& conn, int from, const std::vector<Upgrade>& steps, const QString& snapshot)
{
    bool pending = false;
    for (const Upgrade& step : steps)
        pending = pending || step.to > from;
    if (!pending)
        return;
    if (!snapshot.isEmpty()) {
        try {
            copy_database(conn, snapshot);
        } catch (const DbError& error) {
            throw DbError(QStringLiteral("升级数据库前没能保存旧文件的副本，没有升级：") + error.message());
        }
    }
    // A step may rebuild a table: its DROP must not cascade into the tables that
    // refer to it. The references are checked before the commit instead.
    QSqlQuery keys = run(conn, "PRAGMA foreign_keys");
    const bool enforced = keys.next() && keys.value(0).toInt() == 1;
    keys.finish();
    run(conn, "PRAGMA foreign_keys = OFF");
    QSqlDatabase db = conn;
    try {
        if (!db.transaction())
            throw DbError(driver_text(db.lastError()));
        try {
            for (const Upgrade& step : steps) {
                if (step.to <= from)
                    continue;
                step.run(conn);
                run(conn, QStringLiteral("PRAGMA user_version = %1").arg(step.to));
            }
            if (run(conn, "PRAGMA foreign_key_check").next())
                throw DbError(QStringLiteral("升级后的数据库有不一致的引用，没有升级"));
            if (!db.commit())
                throw DbError(driver_text(db.lastError()));
        } catch (...) {
            db.rollback();
            throw;
        }
    } catch (...) {
        if (enforced)
            run(conn, "PRAGMA foreign_keys = ON");
        throw;
    }
    if (enforced)
        run(conn, "PRAGMA foreign_keys = ON");
}

} // namespace linkory::schema
