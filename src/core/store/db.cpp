/*
 * Owns the SQLite connection of the store and does the reading and writing of categories,
 * bookmarks, favourites, settings and browser records through it. Opening brings the file to the
 * current schema and fills in defaults; the later calls rely on that. Writing methods wrap their
 * statements in a Transaction, which nests by a depth counter, so that helpers such as
 * _compact_favorites() join the transaction of their caller. Statements repeated for thousands of
 * rows during an import are kept prepared in m_cached and must be finished after use. New rows get
 * their place from _sort_at_end(), and favourites are numbered from 0 without gaps before
 * positions are changed.
 */
#include "core/store/db.h"

#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/shell/settings.h"
#include "core/store/db_query.h"
#include "core/store/display_order.h"
#include "core/store/passwords.h"
#include "core/store/schema.h"
#include "core/store/store_clock.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace linkory {

using namespace detail;

namespace {

// These run at each opening but do nothing to a table that exists: changing a column here would
// reach new files only, so a later change of the schema belongs in the upgrades that open() runs
// afterwards.
const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS categories ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " kind INTEGER NOT NULL DEFAULT 0,"
    " pwd_hash TEXT,"
    " pwd_salt TEXT,"
    " sort INTEGER NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS bookmarks ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,"
    " title TEXT NOT NULL DEFAULT '',"
    " url TEXT NOT NULL,"
    " hidden_flag INTEGER NOT NULL DEFAULT 0,"
    " sort INTEGER NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL,"
    " last_open_at TEXT)",
    // Each new category checks its name and takes the next place: without these a
    // by-folder import of thousands of folders scans the table for every folder.
    "CREATE INDEX IF NOT EXISTS idx_categories_name ON categories(name)",
    "CREATE INDEX IF NOT EXISTS idx_categories_sort ON categories(sort)",
    "CREATE INDEX IF NOT EXISTS idx_bookmarks_cat ON bookmarks(category_id, sort)",
    // Every duplicate check of sync and import looks an address up; without
    // this index a 20,000-address sync spends most of a minute in table scans.
    "CREATE INDEX IF NOT EXISTS idx_bookmarks_url ON bookmarks(url)",
    "CREATE TABLE IF NOT EXISTS favorites ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " slot INTEGER NOT NULL,"
    " bookmark_id INTEGER NOT NULL UNIQUE REFERENCES bookmarks(id) ON DELETE CASCADE)",
    "CREATE INDEX IF NOT EXISTS idx_favorites_slot ON favorites(slot)",
    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS browsers ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key TEXT NOT NULL UNIQUE,"
    " name TEXT NOT NULL,"
    " exe_path TEXT NOT NULL DEFAULT '',"
    " bookmark_file TEXT NOT NULL DEFAULT '',"
    " is_default INTEGER NOT NULL DEFAULT 0)",
};


// A title falls back to the address before trimming, so blanks alone end up empty.
QString stored_title(const QString& title, const QString& url)
{
    return (title.isEmpty() ? url : title).trimmed();
}

} // namespace

// Adding and updating both store the address in this form, and url_exists() compares exactly; an
// address looked up without it could miss its own row.
QString stored_url(const QString& url) { return url.trimmed(); }

QString now_stamp()
{
    // Imports stamp thousands of rows a second; format each second once.
    thread_local qint64 cached_second = -1;
    // One cache per thread, so no lock is needed.
    thread_local QString cached_text;
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    // Compared for inequality, not for being later, so a clock set back also gets a fresh text.
    if (second != cached_second) {
        cached_second = second;
        // Local time, with the largest unit first and fixed widths, so comparing two stamps as
        // text compares them as times.
        cached_text = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return cached_text;
}

// ---------------------------------------------------------------------------
// Transaction guard

Database::Transaction::Transaction(Database& db) : m_db(db)
{
    // Only the outermost guard begins and ends the real transaction. When delete_bookmark() calls
    // _compact_favorites(), the depth goes from 1 to 2; the inner commit() just marks its guard
    // done, and the outer one writes both changes.
    m_owner = (m_db.m_transaction_depth == 0);
    if (m_owner) {
        QSqlDatabase conn = m_db.connection();
        if (!conn.transaction())
            throw DbError(driver_text(conn.lastError()));
    }
    // Counted after the begin has succeeded: when the constructor throws, the destructor does not
    // run and would not take the count back.
    ++m_db.m_transaction_depth;
}

Database::Transaction::~Transaction()
{
    --m_db.m_transaction_depth;
    // A nested guard left without commit() rolls nothing back itself; that happens when the owner
    // is left uncommitted too. Code that catches an error from a nested operation must therefore
    // not go on to commit the outer guard, or the half-done writes stay.
    if (m_owner && !m_done)
        m_db.connection().rollback();
}

void Database::Transaction::commit()
{
    // A second commit() on the same guard does nothing.
    if (m_done)
        return;
    if (m_owner) {
        QSqlDatabase conn = m_db.connection();
        if (!conn.commit()) {
            const QString text = driver_text(conn.lastError());
            // The failed commit may leave the transaction open, so it is ended here; m_done then
            // keeps the destructor from rolling back a second time. The error text is taken first,
            // before the rollback can replace it.
            conn.rollback();
            m_done = true;
            throw DbError(text);
        }
    }
    m_done = true;
}

// ---------------------------------------------------------------------------
// Opening and settings

Database::Database(const QString& path) : Database(path, 0) {}

Database::Database(const QString& path, qint64 clock_shift_us)
    : m_path(path.isEmpty() ? db_path() : path), m_clock_shift_us(clock_shift_us)
{
    // Qt keeps connections in one registry by name, and adding a name again replaces the earlier
    // connection. The counter gives each Database its own name, also when several threads open
    // one; relaxed order is enough because only the number's uniqueness matters.
    static QAtomicInteger<int> counter;
    m_connection = QStringLiteral("linkory_db_%1").arg(counter.fetchAndAddRelaxed(1));
    try {
        open();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the half-opened
        // connection has to be taken out of the registry here.
        close();
        throw;
    }
}

Database::~Database() { close(); }

// Prepares a statement at its first use and hands out the same object afterwards. A caller has to
// be done with the rows before the same statement is used again, and calls finish() so that no
// open read lingers on the connection.
QSqlQuery& Database::cached(const char* sql) const
{
    QSqlQuery*& query = m_cached[sql];
    if (!query) {
        query = new QSqlQuery(connection());
        query->setForwardOnly(true);
        if (!query->prepare(QString::fromUtf8(sql))) {
            // The entry goes out of the cache again, so a later call prepares anew instead of
            // finding a deleted query. The text is copied before the query that holds the error is
            // deleted.
            const QString text = driver_text(query->lastError());
            delete query;
            m_cached.remove(sql);
            throw DbError(text);
        }
    }
    return *query;
}

namespace {

// Runs a cached statement with its values; its result stays readable until the next use.
QSqlQuery& exec_cached(QSqlQuery& query, const QVariantList& binds)
{
    for (const QVariant& value : binds)
        bind(query, value);
    if (!query.exec())
        throw DbError(driver_text(query.lastError()));
    return query;
}

} // namespace

void Database::close()
{
    // Prepared queries belong to the connection and must be gone before it is closed and removed.
    qDeleteAll(m_cached);
    m_cached.clear();
    // Also reached when open() refused the file before adding a connection; then there is nothing
    // to remove.
    if (m_connection.isEmpty() || !QSqlDatabase::contains(m_connection))
        return;
    {
        // The inner block ends the life of this handle before removeDatabase(), which Qt requires:
        // a handle still alive would count as the connection being in use. The false keeps the
        // lookup from opening a closed connection.
        QSqlDatabase conn = QSqlDatabase::database(m_connection, false);
        conn.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

void Database::open()
{
    // SQLite would open a read-only file read-only without a word, leave
    // read-only side files behind and fail every later write.
    const QFileInfo file(m_path);
    // Both tests are needed: a user with special rights may be able to write a file whose owner
    // bit says read-only. A missing file passes and is created by the opening below.
    if (file.exists() && (!file.isWritable() || !(file.permissions() & QFileDevice::WriteOwner)))
        throw DbError(QStringLiteral("数据库文件是只读的：%1").arg(m_path));
    QSqlDatabase conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    conn.setDatabaseName(m_path);
    if (!conn.open())
        throw DbError(driver_text(conn.lastError()));
    // Done before the statements below, so that rows written while opening already get the shifted
    // clock; a shift of 0 leaves the connection as it is.
    if (m_clock_shift_us != 0)
        shift_store_clock_for_tests(*this, m_clock_shift_us);
    // SQLite sets this per connection and ignores it inside a transaction, so it comes first. The
    // ON DELETE CASCADE of bookmarks and favourites depends on it: without it a deleted bookmark
    // would leave its favourite row behind.
    run(conn, "PRAGMA foreign_keys = ON");
    // Reading the schema fails on a file that is not a database before anything is written.
    run(conn, "SELECT count(*) FROM sqlite_master");
    // A file of a newer version may hold what this one does not know: never downgrade it.
    const int stored = schema::stored_version(conn);
    // Placed ahead of the journal mode, the tables and the upgrades, so a refused file has not
    // been changed by them.
    schema::refuse_newer(stored, SCHEMA_VERSION);
    // Has to be asked before the tables are created below, since afterwards the answer would be
    // yes for a new file too.
    const bool had_tables = run(conn, "SELECT 1 FROM sqlite_master WHERE name = 'categories'").next();
    // WAL: a commit costs a few hundredths of a millisecond instead of a full
    // sync, and a crash still never corrupts the file.
    run(conn, "PRAGMA journal_mode = WAL");
    run(conn, "PRAGMA synchronous = NORMAL");
    // Readable by this user only, whatever the umask: SQLite gives the side files
    // the database's own modes when it makes them again.
    for (const char* suffix : {"", "-wal", "-shm"})
        make_file_private(m_path + QLatin1String(suffix));
    for (const char* statement : SCHEMA)
        run(conn, statement);
    // The tables above are the first version; a file without a version is of it.
    // A new file has nothing to lose, so only a file that held data is copied first.
    const int from = std::max(stored, 1);
    // A file stored as version 0 or 1 starts from 1, one stored as 3 from 3. The snapshot's path
    // is made from that starting version.
    schema::run_upgrades(conn, from, schema::upgrades(),
                         had_tables ? schema::upgrade_snapshot_path(m_path, from) : QString());

    // Defaults go in only while the table is empty. A key added to them later is not written to an
    // older file here; get_setting() then gives its caller's default.
    if (!run(conn, "SELECT 1 FROM settings LIMIT 1").next()) {
        // All defaults or none: if a failure left a few rows, the table would no longer be empty
        // and the next opening would skip the rest.
        Transaction tx(*this);
        for (const auto& [key, value] : DEFAULT_SETTINGS())
            run(conn, "INSERT OR IGNORE INTO settings(key, value) VALUES(?, ?)", {key, value});
        tx.commit();
    }
    // Applies to a file whose last category was deleted as well, so after opening there is at
    // least one category to put bookmarks in.
    if (!run(conn, "SELECT 1 FROM categories LIMIT 1").next())
        insert_default_category();
}

void Database::insert_default_category()
{
    Transaction tx(*this);
    run(connection(), "INSERT INTO categories(name, kind, sort, created_at) VALUES(?, ?, 0, ?)",
        {QStringLiteral("默认分类"), KIND_NORMAL, now_stamp()});
    tx.commit();
}

QString Database::get_setting(const QString& key, const QString& default_value) const
{
    // The default stands for a missing row only; a stored empty value comes back empty.
    QSqlQuery query = run(connection(), "SELECT value FROM settings WHERE key = ?", {key});
    if (query.next())
        return query.value(0).toString();
    return default_value;
}

void Database::set_setting(const QString& key, const QVariant& value)
{
    Transaction tx(*this);
    // Inserts the key or overwrites its value in one statement, so no look-up is needed
    // beforehand. Values are kept as text: true becomes "true" and 12 becomes "12".
    run(connection(),
        "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {key, value.toString()});
    tx.commit();
}

int Database::columns() const { return settings::get<int>(*this, Setting::Columns); }

// Follows the columns setting at each call. With fewer columns the surplus favourites stay stored;
// visible_favorites() merely cuts them off.
int Database::capacity() const { return slots_capacity(columns()); }

void Database::save_browsers(const QList<BrowserRecord>& items)
{
    Transaction tx(*this);
    // Matched by key: a known browser keeps its id, and so its place in list_browsers(), as well
    // as its is_default, which the update leaves out. Browsers missing from the list are not
    // deleted.
    for (const BrowserRecord& item : items) {
        run(connection(),
            "INSERT INTO browsers(key, name, exe_path, bookmark_file) VALUES(?, ?, ?, ?) "
            "ON CONFLICT(key) DO UPDATE SET name = excluded.name, exe_path = excluded.exe_path, "
            "bookmark_file = excluded.bookmark_file",
            {item.key, item.name, item.exe_path, item.bookmark_file});
    }
    tx.commit();
}

QList<BrowserRecord> Database::list_browsers() const
{
    QSqlQuery query =
        run(connection(), "SELECT key, name, exe_path, bookmark_file, is_default FROM browsers ORDER BY id");
    QList<BrowserRecord> browsers;
    while (query.next()) {
        browsers.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                         query.value(3).toString(), query.value(4).toInt() != 0});
    }
    return browsers;
}

// ---------------------------------------------------------------------------
// Categories

namespace {

// The columns of a Category in its fields' order, as read_category() takes them.
#define LK_CATEGORY_COLUMNS "c.id, c.name, c.kind, c.pwd_hash, c.pwd_salt, c.sort, c.created_at"

// Reads by position, so the macro's columns and these indexes must change together. The count is
// not among them: get_category() and category_by_name() give a bookmark_count of 0, and
// list_categories() fills it in.
Category read_category(const QSqlQuery& query)
{
    return Category{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toInt(),
                    query.value(3).toString(),   query.value(4).toString(), query.value(5).toLongLong(),
                    query.value(6).toString(),   0};
}

// The table does not force names to be unique, so for category_by_name() several rows may match;
// the first in the order shown wins.
std::optional<Category> first_category(QSqlQuery&& query)
{
    if (query.next())
        return read_category(query);
    return std::nullopt;
}

// The columns of a Bookmark in its fields' order, as read_bookmark() takes them.
#define LK_BOOKMARK_COLUMNS                                                                                  \
    "b.id, b.category_id, b.title, b.url, b.hidden_flag, b.sort, b.created_at, b.last_open_at, "             \
    "(f.id IS NOT NULL) FROM bookmarks b LEFT JOIN favorites f ON f.bookmark_id = b.id"

// Reads by position, like read_category(). favorites.bookmark_id is unique, so the join cannot
// return a bookmark twice, and a missing favourite row makes column 8 zero. A bookmark never
// opened has a null last_open_at, which reads as an empty string.
Bookmark read_bookmark(const QSqlQuery& query)
{
    return Bookmark{query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString(),
                    query.value(3).toString(),   query.value(4).toInt(),      query.value(5).toLongLong(),
                    query.value(6).toString(),   query.value(7).toString(),   query.value(8).toInt() == 1};
}

} // namespace

QList<Category> Database::list_categories() const
{
    QSqlQuery query = run(connection(), "SELECT " LK_CATEGORY_COLUMNS ", "
                                        "(SELECT count(*) FROM bookmarks b WHERE b.category_id = c.id) "
                                        "FROM categories c ORDER BY " LK_THING_ORDER("c."));
    QList<Category> categories;
    while (query.next()) {
        categories.append(read_category(query));
        // Index 7 is the count, right after the seven columns of the macro.
        categories.last().bookmark_count = query.value(7).toLongLong();
    }
    return categories;
}

std::optional<Category> Database::get_category(qint64 category_id) const
{
    return first_category(run(connection(), "SELECT " LK_CATEGORY_COLUMNS " FROM categories c WHERE c.id = ?",
                              {category_id}));
}

std::optional<Category> Database::category_by_name(const QString& name) const
{
    return first_category(run(connection(),
                              "SELECT " LK_CATEGORY_COLUMNS " FROM categories c WHERE c.name = ? "
                              "ORDER BY " LK_THING_ORDER("c."),
                              {name}));
}

namespace {

// Numbers the rows 0..n-1 in the order shown and gives n, the place after them.
// Only the rows that move are written: each write is a change other computers receive.
qint64 renumber_for_end(const QSqlDatabase& conn, const char* table, std::optional<qint64> category)
{
    // A table name cannot be bound as a value, so it is put into the text; _sort_at_end() passes
    // one of two fixed names.
    const QString where = category ? QStringLiteral(" WHERE category_id = ?") : QString();
    const QVariantList binds = category ? QVariantList{*category} : QVariantList{};
    QSqlQuery rows = run(conn, QStringLiteral("SELECT id FROM %1%2 ORDER BY " LK_THING_ORDER("")).arg(
                                   QLatin1String(table), where),
                         binds);
    QList<qint64> ids;
    while (rows.next())
        ids.append(rows.value(0).toLongLong());
    // The ids are collected and the read is ended before the same table is updated, so the updates
    // cannot disturb the order being walked.
    rows.finish();
    const QString update =
        QStringLiteral("UPDATE %1 SET sort = ? WHERE id = ? AND sort <> ?").arg(QLatin1String(table));
    // Rows with sort 0, 5 and the largest number become 0, 1 and 2, and 3 is returned. The first
    // row already has its number, so the condition sort <> ? leaves it unwritten.
    for (qsizetype i = 0; i < ids.size(); ++i)
        run(conn, update, {qint64(i), ids.at(i), qint64(i)});
    return ids.size();
}

} // namespace

// Gives the place for a new last row, among the bookmarks of a category or, without one, among the
// categories. It may renumber rows, so callers hold a Transaction around this call and their own
// write. An empty list gives 0 and a largest sort of 4 gives 5; gaps left by deleted rows are not
// filled.
qint64 Database::_sort_at_end(std::optional<qint64> category_id)
{
    QSqlQuery& query =
        category_id ? exec_cached(cached("SELECT max(sort) FROM bookmarks WHERE category_id = ?"), {*category_id})
                    : exec_cached(cached("SELECT max(sort) FROM categories"), {});
    // max() over no rows still returns one row, holding null, so next() alone does not tell an
    // empty table.
    const bool any = query.next() && !query.value(0).isNull();
    const qint64 largest = any ? query.value(0).toLongLong() : 0;
    // Ends the read before a possible renumbering writes to the same table.
    query.finish();
    if (!any)
        return 0;
    if (largest < std::numeric_limits<qint64>::max())
        return largest + 1;
    // No room after the largest number: a new row there would tie, and ties go by
    // what every computer knows alike, not by which row came last here.
    return renumber_for_end(connection(), category_id ? "bookmarks" : "categories", category_id);
}

qint64 Database::add_category(const QString& raw_name, int kind, const QString& password)
{
    const QString name = raw_name.trimmed();
    if (name.isEmpty())
        throw UserError(QStringLiteral("分类名不能为空"));
    // Looks for the trimmed name, the form that is stored. SQLite compares text by exact bytes
    // here, so names differing only in case count as different.
    QSqlQuery& taken = exec_cached(cached("SELECT 1 FROM categories WHERE name = ? LIMIT 1"), {name});
    const bool exists = taken.next();
    taken.finish();
    if (exists)
        throw UserError(QStringLiteral("分类「%1」已存在").arg(name));
    if ((kind == KIND_LOCKED || kind == KIND_HIDDEN) && password.isEmpty())
        throw UserError(QStringLiteral("加密分类/隐藏分类必须设置密码"));
    // Both stay null without a password. One given for a normal category is hashed and stored as
    // well. The hashing is done before the transaction begins, so the database is not held
    // meanwhile.
    QVariant hash, salt;
    if (!password.isEmpty()) {
        const auto [salt_b64, hash_b64] = hash_password(password);
        salt = salt_b64;
        hash = hash_b64;
    }
    Transaction tx(*this);
    const qint64 sort = _sort_at_end(std::nullopt);
    QSqlQuery& query = exec_cached(cached("INSERT INTO categories(name, kind, pwd_hash, pwd_salt, sort, created_at) "
                                          "VALUES(?, ?, ?, ?, ?, ?)"),
                                   {name, kind, hash, salt, sort, now_stamp()});
    // Must be read before finish(), after which the query is inactive and no longer gives the id.
    const qint64 id = query.lastInsertId().toLongLong();
    query.finish();
    tx.commit();
    return id;
}

void Database::rename_category(qint64 category_id, const QString& new_name)
{
    const QString name = new_name.trimmed();
    if (name.isEmpty())
        throw UserError(QStringLiteral("分类名不能为空"));
    // The category's own row is left out, so saving it under its present name is not refused as a
    // duplicate.
    if (run(connection(), "SELECT 1 FROM categories WHERE name = ? AND id <> ?", {name, category_id}).next())
        throw UserError(QStringLiteral("分类「%1」已存在").arg(name));
    Transaction tx(*this);
    run(connection(), "UPDATE categories SET name = ? WHERE id = ?", {name, category_id});
    tx.commit();
}

bool Database::check_category_password(qint64 category_id, const QString& password) const
{
    const auto row = get_category(category_id);
    // A category that does not exist answers like a wrong password.
    if (!row)
        return false;
    return verify_password(password, row->pwd_salt, row->pwd_hash);
}

bool Database::delete_category(qint64 category_id)
{
    if (!get_category(category_id))
        return false;
    // The foreign key would delete the bookmarks along with their category, so one that still
    // holds bookmarks is refused. False therefore means either missing or not empty.
    if (run(connection(), "SELECT 1 FROM bookmarks WHERE category_id = ? LIMIT 1", {category_id}).next())
        return false;
    Transaction tx(*this);
    run(connection(), "DELETE FROM categories WHERE id = ?", {category_id});
    tx.commit();
    return true;
}

// ---------------------------------------------------------------------------
// Bookmarks

bool Database::url_exists(const QString& url) const
{
    // Searches all categories for exactly this text; add_bookmark() passes the address already
    // trimmed.
    QSqlQuery& query = exec_cached(cached("SELECT 1 FROM bookmarks WHERE url = ? LIMIT 1"), {url});
    const bool found = query.next();
    query.finish();
    return found;
}

std::optional<qint64> Database::add_bookmark(qint64 category_id, const QString& title, const QString& raw_url,
                                             bool allow_duplicate)
{
    // The later checks and the insert use the trimmed address. Nothing is returned both for an
    // address of blanks and for a duplicate, while a script address throws, even where duplicates
    // are allowed.
    const QString url = stored_url(raw_url);
    if (url.isEmpty())
        return std::nullopt;
    if (is_script_address(url))
        throw UserError(SCRIPT_ADDRESS_REFUSED);
    if (!allow_duplicate && url_exists(url))
        return std::nullopt;
    Transaction tx(*this);
    const qint64 sort = _sort_at_end(category_id);
    QSqlQuery& query = exec_cached(cached("INSERT INTO bookmarks(category_id, title, url, hidden_flag, sort, created_at) "
                                          "VALUES(?, ?, ?, 0, ?, ?)"),
                                   {category_id, stored_title(title, url), url, sort, now_stamp()});
    const qint64 id = query.lastInsertId().toLongLong();
    query.finish();
    tx.commit();
    return id;
}

std::optional<Bookmark> Database::get_bookmark(qint64 bookmark_id) const
{
    QSqlQuery query = run(connection(), "SELECT " LK_BOOKMARK_COLUMNS " WHERE b.id = ?", {bookmark_id});
    if (query.next())
        return read_bookmark(query);
    return std::nullopt;
}

QList<Bookmark> Database::list_bookmarks(qint64 category_id, bool only_unhidden) const
{
    // hidden_flag 1 marks the bookmarks shown while a hidden category is locked, so only_unhidden
    // keeps the rows with 1, not those with 0.
    const char* sql = only_unhidden ? "SELECT " LK_BOOKMARK_COLUMNS " WHERE b.category_id = ? AND b.hidden_flag = 1 "
                                      "ORDER BY " LK_THING_ORDER("b.")
                                    : "SELECT " LK_BOOKMARK_COLUMNS " WHERE b.category_id = ? "
                                      "ORDER BY " LK_THING_ORDER("b.");
    QSqlQuery query = run(connection(), sql, {category_id});
    QList<Bookmark> bookmarks;
    while (query.next())
        bookmarks.append(read_bookmark(query));
    return bookmarks;
}

QList<BookmarkRow> Database::list_bookmark_rows(qint64 category_id, bool only_unhidden) const
{
    const char* sql = only_unhidden
                          ? "SELECT b.id, b.category_id, b.title, b.url, b.hidden_flag, (f.id IS NOT NULL) FROM bookmarks b "
                            "LEFT JOIN favorites f ON f.bookmark_id = b.id "
                            "WHERE b.category_id = ? AND b.hidden_flag = 1 ORDER BY " LK_THING_ORDER("b.")
                          : "SELECT b.id, b.category_id, b.title, b.url, b.hidden_flag, (f.id IS NOT NULL) FROM bookmarks b "
                            "LEFT JOIN favorites f ON f.bookmark_id = b.id "
                            "WHERE b.category_id = ? ORDER BY " LK_THING_ORDER("b.");
    QSqlQuery query(connection());
    // Rows are read once from first to last, so Qt need not keep the earlier ones. This has to be
    // set before the query runs.
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromLatin1(sql)))
        throw DbError(driver_text(query.lastError()));
    query.addBindValue(category_id);
    if (!query.exec())
        throw DbError(driver_text(query.lastError()));
    QList<BookmarkRow> rows;
    while (query.next()) {
        rows.append({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString(),
                     query.value(3).toString(), query.value(4).toInt(), query.value(5).toInt() == 1});
    }
    return rows;
}

void Database::set_hidden_flag(qint64 bookmark_id, bool flag)
{
    Transaction tx(*this);
    run(connection(), "UPDATE bookmarks SET hidden_flag = ? WHERE id = ?", {flag ? 1 : 0, bookmark_id});
    tx.commit();
}

void Database::delete_bookmark(qint64 bookmark_id)
{
    // The row and the renumbered slots commit together: a failure leaves both.
    Transaction tx(*this);
    // The foreign key also removes the favourite row, which leaves a gap: with slots 0, 1, 2 and
    // the middle bookmark deleted, _compact_favorites() turns slot 2 into 1.
    run(connection(), "DELETE FROM bookmarks WHERE id = ?", {bookmark_id});
    _compact_favorites();
    tx.commit();
}

void Database::move_bookmark(qint64 bookmark_id, qint64 target_category_id)
{
    Transaction tx(*this);
    // Taken before the row changes category. Moving within the same category counts the row
    // itself: with a largest sort of 4 it gets 5 and ends up last.
    const qint64 sort = _sort_at_end(target_category_id);
    run(connection(), "UPDATE bookmarks SET category_id = ?, sort = ? WHERE id = ?",
        {target_category_id, sort, bookmark_id});
    tx.commit();
}

void Database::update_bookmark(qint64 bookmark_id, const QString& title, const QString& raw_url)
{
    const QString url = stored_url(raw_url);
    // An empty address leaves the whole row as it was, the title too. Unlike add_bookmark(), an
    // address that another bookmark holds is accepted.
    if (url.isEmpty())
        return;
    if (is_script_address(url))
        throw UserError(SCRIPT_ADDRESS_REFUSED);
    Transaction tx(*this);
    run(connection(), "UPDATE bookmarks SET title = ?, url = ? WHERE id = ?",
        {stored_title(title, url), url, bookmark_id});
    tx.commit();
}

int Database::dedupe_bookmarks()
{
    // Every bookmark whose address an older bookmark (smaller id) already holds.
    Transaction tx(*this);
    // Works across categories: of ids 3, 7 and 9 with one address, 3 stays wherever it is. A
    // favourite on 7 or 9 goes with its bookmark and does not pass to 3.
    QSqlQuery query = run(connection(), "DELETE FROM bookmarks WHERE id NOT IN "
                                        "(SELECT min(id) FROM bookmarks GROUP BY url)");
    // Counts the deleted bookmarks, without the favourite rows that the foreign key removed.
    const int removed = query.numRowsAffected();
    if (removed > 0)
        _compact_favorites();
    tx.commit();
    return removed;
}

void Database::touch_opened(qint64 bookmark_id)
{
    Transaction tx(*this);
    run(connection(), "UPDATE bookmarks SET last_open_at = ? WHERE id = ?", {now_stamp(), bookmark_id});
    tx.commit();
}

// ---------------------------------------------------------------------------
// Streaming reads and the log

void Database::visit_bookmarks(const std::function<void(const IndexedBookmark&)>& visit) const
{
    QSqlQuery query = run(connection(), "SELECT b.id, b.category_id, b.title, b.url, b.hidden_flag, b.last_open_at, "
                                        "(f.id IS NOT NULL) FROM bookmarks b "
                                        "LEFT JOIN favorites f ON f.bookmark_id = b.id");
    // One object is refilled for each row, so a visitor must copy what it wants to keep beyond its
    // call. The rows come in no promised order, and the read is still open while the visitor runs.
    IndexedBookmark bookmark;
    while (query.next()) {
        bookmark.id = query.value(0).toLongLong();
        bookmark.category_id = query.value(1).toLongLong();
        bookmark.title = query.value(2).toString();
        bookmark.url = query.value(3).toString();
        bookmark.shown_while_locked = query.value(4).toInt() == 1;
        bookmark.last_open_at = query.value(5).toString();
        bookmark.is_favorite = query.value(6).toBool();
        visit(bookmark);
    }
}

qint64 Database::change_count() const
{
    // Every write goes through this one connection: its change count moves with each.
    QSqlQuery query(connection());
    // The count starts at 0 with the connection, so values may be compared only within one
    // Database. The -2 of a failed query cannot be mistaken for a count.
    return query.exec(QStringLiteral("SELECT total_changes()")) && query.next() ? query.value(0).toLongLong() : -2;
}

int Database::wal_autocheckpoint() const
{
    QSqlQuery query(connection());
    // 1000 pages is SQLite's own default.
    return query.exec(QStringLiteral("PRAGMA wal_autocheckpoint")) && query.next() ? query.value(0).toInt() : 1000;
}

void Database::set_wal_autocheckpoint(int pages)
{
    // 0 turns the automatic checkpoint off, and a negative number is taken as 0. The log then
    // grows until something else copies it back, such as checkpoint_in_background().
    QSqlQuery(connection()).exec(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(std::max(pages, 0)));
}

void Database::checkpoint_in_background() const
{
    // The task takes a copy of the path and not this object, which may be destroyed before it
    // runs. It opens its own connection because a Qt connection belongs to the thread that made
    // it. PASSIVE copies what it can without waiting for readers or writers, and a failure is
    // ignored: the log simply stays for a later checkpoint.
    QThreadPool::globalInstance()->start([file = m_path.toUtf8()]() {
        sqlite3* db = nullptr;
        // Never creates a file that has gone meanwhile.
        // As a statement, so that the new connection first finds the log it is to copy.
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_exec(db, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
        // Needed after a failed open too, since SQLite usually hands out a handle even then;
        // closing a null one does nothing.
        sqlite3_close(db);
    });
}

// ---------------------------------------------------------------------------
// Favourite slots

QList<qint64> Database::favorite_ids() const
{
    QList<qint64> ids;
    QSqlQuery query = run(connection(), "SELECT bookmark_id FROM favorites ORDER BY " LK_FAVORITE_ORDER(""));
    while (query.next())
        ids.append(query.value(0).toLongLong());
    return ids;
}

std::optional<int> Database::slot_of(qint64 bookmark_id) const
{
    // The stored number, which may differ from the place shown when slots have gaps or are shared;
    // positions are better taken from favorite_ids().
    QSqlQuery query = run(connection(), "SELECT slot FROM favorites WHERE bookmark_id = ?", {bookmark_id});
    if (query.next())
        return query.value(0).toInt();
    return std::nullopt;
}

QList<std::optional<Favorite>> Database::visible_favorites() const
{
    const int cap = capacity();
    QList<std::optional<Favorite>> entries;
    QSqlQuery query = run(connection(),
                          "SELECT b.id, b.title, b.url, b.category_id, f.slot FROM favorites f "
                          "JOIN bookmarks b ON b.id = f.bookmark_id ORDER BY " LK_FAVORITE_ORDER("f.") " LIMIT ?",
                          {cap});
    while (query.next()) {
        entries.append(Favorite{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                                query.value(3).toLongLong(), query.value(4).toInt()});
    }
    // The result has one entry per place of the grid: with a capacity of 8 and 3 favourites, 5
    // empty ones follow. The place in the list is what counts, not the stored slot, so gaps in the
    // numbers do not show.
    while (entries.size() < cap)
        entries.append(std::nullopt);
    return entries;
}

// The operations below take positions as shown; after a synchronisation two
// favourites may share a slot number, so the slots are first numbered as shown.
bool Database::add_favorite(qint64 bookmark_id, std::optional<int> index)
{
    const int cap = capacity();
    const QList<qint64> ids = favorite_ids();
    // Asked before the check for room, so a bookmark that is already a favourite can still be
    // moved in a full grid.
    if (ids.contains(bookmark_id))
        return index ? move_favorite(bookmark_id, *index) : true;
    const int count = static_cast<int>(ids.size());
    if (count >= cap)
        return false;
    // With 3 favourites, an index of 9 becomes 3, the end, and a negative one becomes 0, so no gap
    // can arise.
    const int position = index ? std::clamp(*index, 0, count) : count;
    Transaction tx(*this);
    _compact_favorites();
    // Makes room: slots 0, 1, 2 with position 1 become 0, 2, 3, and the new row takes 1. This
    // holds only because the slots were compacted just before. The slot column is not unique, so
    // numbers may coincide while the update runs.
    run(connection(), "UPDATE favorites SET slot = slot + 1 WHERE slot >= ?", {position});
    run(connection(), "INSERT INTO favorites(slot, bookmark_id) VALUES(?, ?)", {position, bookmark_id});
    tx.commit();
    return true;
}

bool Database::move_favorite(qint64 bookmark_id, int to_index)
{
    const int cap = capacity();
    const QList<qint64> ids = favorite_ids();
    const qsizetype current = ids.indexOf(bookmark_id);
    // An empty place inside the grid is a valid target, but one outside it is refused.
    if (current < 0 || to_index < 0 || to_index >= cap)
        return false;
    // Dropping on an empty place means the end: with 3 favourites, index 6 becomes 2.
    const int target = std::min(to_index, static_cast<int>(ids.size()) - 1);
    if (target == current)
        return true;
    Transaction tx(*this);
    _compact_favorites();
    // Takes the row out, closes its gap, opens one at the target and puts it back. For A, B, C, D
    // with A going to 2: without A the others are B 0, C 1, D 2; D moves to 3, and A at 2 gives B,
    // C, A, D.
    run(connection(), "DELETE FROM favorites WHERE bookmark_id = ?", {bookmark_id});
    run(connection(), "UPDATE favorites SET slot = slot - 1 WHERE slot > ?", {static_cast<int>(current)});
    run(connection(), "UPDATE favorites SET slot = slot + 1 WHERE slot >= ?", {target});
    run(connection(), "INSERT INTO favorites(slot, bookmark_id) VALUES(?, ?)", {target, bookmark_id});
    tx.commit();
    return true;
}

bool Database::remove_favorite(qint64 bookmark_id)
{
    // This is the position shown. It equals the stored slot only after the compaction below, which
    // the update that closes the gap relies on.
    const qsizetype slot = favorite_ids().indexOf(bookmark_id);
    if (slot < 0)
        return false;
    Transaction tx(*this);
    _compact_favorites();
    run(connection(), "DELETE FROM favorites WHERE bookmark_id = ?", {bookmark_id});
    run(connection(), "UPDATE favorites SET slot = slot - 1 WHERE slot > ?", {static_cast<int>(slot)});
    tx.commit();
    return true;
}

void Database::_compact_favorites(std::optional<qint64> arrived_after)
{
    // With arrived_after 10 and rows of id 4, 12 and 13 all at slot 0, the order becomes 4, 12,
    // 13: id > 10 puts the old row first, and the CASE then sorts the new ones by id.
    QList<qint64> ids;
    if (!arrived_after) {
        ids = favorite_ids();
    } else {
        // Rows after `arrived_after` came in just now (a restore): at a slot they
        // share, the favourites shown before come first, in their order, then the
        // new ones in the order they came.
        QSqlQuery query = run(connection(),
                              "SELECT bookmark_id FROM favorites ORDER BY slot, id > ?, CASE WHEN id > ? THEN id END, "
                              LK_FAVORITE_ORDER(""),
                              {*arrived_after, *arrived_after});
        while (query.next())
            ids.append(query.value(0).toLongLong());
    }
    // Joins the caller's transaction where there is one, so the numbering and the change that
    // needs it succeed or fail together.
    Transaction tx(*this);
    // Only the slots that move are written: each write is a change another computer receives.
    QSqlQuery update(connection());
    if (!update.prepare(QStringLiteral("UPDATE favorites SET slot = ? WHERE bookmark_id = ? AND slot <> ?")))
        throw DbError(driver_text(update.lastError()));
    // For slots 0, 2, 2 only the second row is written, to 1; the third already has 2. The values
    // are bound in the order of the question marks: new slot, bookmark, and the slot again for the
    // comparison.
    for (int slot = 0; slot < ids.size(); ++slot) {
        bind(update, slot);
        bind(update, ids.at(slot));
        bind(update, slot);
        if (!update.exec())
            throw DbError(driver_text(update.lastError()));
    }
    tx.commit();
}

} // namespace linkory
