// The schema's version: an older file is copied aside and upgraded once, in one
// transaction; a newer one is refused untouched.
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/schema.h"

#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

using namespace linkory;

namespace {

// The tables of the first version, as its program wrote them.
const char* const FIRST_VERSION[] = {
    "CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, kind INTEGER NOT NULL "
    "DEFAULT 0, pwd_hash TEXT, pwd_salt TEXT, sort INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL)",
    "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, category_id INTEGER NOT NULL REFERENCES "
    "categories(id) ON DELETE CASCADE, title TEXT NOT NULL DEFAULT '', url TEXT NOT NULL, hidden_flag INTEGER NOT "
    "NULL DEFAULT 0, sort INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, last_open_at TEXT)",
    "CREATE INDEX idx_bookmarks_cat ON bookmarks(category_id, sort)",
    "CREATE INDEX idx_bookmarks_url ON bookmarks(url)",
    "CREATE TABLE favorites (id INTEGER PRIMARY KEY AUTOINCREMENT, slot INTEGER NOT NULL, bookmark_id INTEGER NOT "
    "NULL UNIQUE REFERENCES bookmarks(id) ON DELETE CASCADE)",
    "CREATE INDEX idx_favorites_slot ON favorites(slot)",
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE browsers (id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
    "exe_path TEXT NOT NULL DEFAULT '', bookmark_file TEXT NOT NULL DEFAULT '', is_default INTEGER NOT NULL DEFAULT 0)",
    "INSERT INTO settings VALUES('columns', '4')",
    "INSERT INTO categories(name, kind, sort, created_at) VALUES('默认分类', 0, 0, '2025-01-01 10:00:00')",
    "INSERT INTO categories(name, kind, pwd_hash, pwd_salt, sort, created_at) VALUES('私密', 1, 'h', 's', 1, "
    "'2025-01-01 10:00:00')",
    "INSERT INTO bookmarks(category_id, title, url, sort, created_at) VALUES(1, '百度', 'https://www.baidu.com/', 0, "
    "'2025-01-01 10:00:00')",
    "INSERT INTO bookmarks(category_id, title, url, sort, created_at) VALUES(2, '银行', 'https://bank.example/', 0, "
    "'2025-01-01 10:00:00')",
    "INSERT INTO favorites(slot, bookmark_id) VALUES(0, 2)",
    "PRAGMA user_version = 1",
};

// A raw connection of the test's own, closed with the object.
struct Raw {
    // The object's address makes the connection name unique, so two Raw objects alive at once do
    // not take over each other's entry in Qt's connection registry.
    explicit Raw(const QString& path) : name(QStringLiteral("raw_%1").arg(quintptr(this)))
    {
        QSqlDatabase conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        conn.setDatabaseName(path);
        conn.open();
    }
    // removeDatabase() wants no query or connection handle still in use. The handle here is a
    // temporary, gone at its semicolon, and a test's queries must end before their Raw does.
    ~Raw()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    QSqlDatabase conn() const { return QSqlDatabase::database(name, false); }
    // First column of the first row. Without a row the QVariant is invalid, which reads as 0
    // through toInt() and as an empty string through toString().
    QVariant scalar(const QString& sql) const
    {
        QSqlQuery q(conn());
        q.exec(sql);
        return q.next() ? q.value(0) : QVariant();
    }
    // Values come back as text, so numbers are compared as "0", "1"; a NULL would show as an empty
    // string.
    QStringList column(const QString& sql) const
    {
        QSqlQuery q(conn());
        q.exec(sql);
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    QString name;
};

// Runs the statements in order, one query each because the SQLite driver takes a single statement
// per exec(). The version number is set by the last one. raw closes on return, so the Database
// opened next finds a finished file. QVERIFY2 returns from this function alone; the calling test
// would go on.
void write_first_version(const QString& path)
{
    Raw raw(path);
    for (const char* statement : FIRST_VERSION) {
        QSqlQuery q(raw.conn());
        QVERIFY2(q.exec(QString::fromUtf8(statement)), statement);
    }
}

// record() is empty for a table that does not exist, so the answer is then false too.
bool has_column(const Raw& raw, const char* table, const char* column)
{
    return raw.conn().record(QLatin1String(table)).contains(QLatin1String(column));
}

} // namespace

// Apart from new_file_is_not_copied(), the tests write a first-version file into a temporary
// folder, open it through Database or run the steps directly, and then look at the raw tables and
// at the folder. Raw connections do the looking, since Database itself would upgrade what it
// opens.
class TestSchema : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Opens the same file twice. What the first opening generated is kept in uids_before and
    // computer, outside the block, to be compared after the second.
    void first_version_file_is_copied_then_upgraded_once()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fav.db"));
        write_first_version(path);
        const QString snapshot = schema::upgrade_snapshot_path(path, 1);
        QStringList uids_before;
        QString computer;
        {
            // Constructing Database does the upgrade; raw then reads the result over a second
            // connection.
            Database db(path);
            Raw raw(path);
            QCOMPARE(raw.scalar(QStringLiteral("PRAGMA user_version")).toInt(), schema::CURRENT);
            // What the file held is still there, now with ids and clocks.
            QCOMPARE(raw.column(QStringLiteral("SELECT title FROM bookmarks ORDER BY id")),
                     test::strings({"百度", "银行"}));
            QCOMPARE(db.get_setting(QStringLiteral("columns")), QStringLiteral("4"));
            computer = raw.scalar(QStringLiteral("SELECT computer FROM sync_meta")).toString();
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(computer).hasMatch());
            // ORDER BY 1 sorts by the uid itself, so the two readings can be compared line by
            // line. UNION ALL keeps repeats, which the QSet below would reveal.
            uids_before = raw.column(QStringLiteral("SELECT uid FROM categories UNION ALL SELECT uid FROM bookmarks "
                                                    "ORDER BY 1"));
            // Two categories and two bookmarks make four; the set of the same size shows that no
            // uid occurs twice.
            QCOMPARE(uids_before.size(), 4);
            QCOMPARE(QSet<QString>(uids_before.begin(), uids_before.end()).size(), 4);
            for (const QString& uid : uids_before)
                QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(uid).hasMatch(), qPrintable(uid));
            // NULL: this computer's own.
            QCOMPARE(raw.scalar(QStringLiteral("SELECT count(*) FROM bookmarks WHERE changed_at > 0 AND computer IS NULL"))
                         .toInt(),
                     2);
            // The ids go on where they were, and the favourite still points at its bookmark.
            QCOMPARE(raw.column(QStringLiteral("SELECT id FROM bookmarks ORDER BY id")), test::strings({"1", "2"}));
            QCOMPARE(raw.scalar(QStringLiteral("SELECT bookmark_id FROM favorites")).toInt(), 2);
            // Both categories count, the one without a password as well.
            QCOMPARE(raw.scalar(QStringLiteral("SELECT count(*) FROM categories WHERE prot_changed_at > 0")).toInt(), 2);
            // The favourite slot is known by the bookmark it holds.
            QCOMPARE(raw.scalar(QStringLiteral("SELECT f.uid = b.uid FROM favorites f JOIN bookmarks b ON "
                                               "b.id = f.bookmark_id"))
                         .toInt(),
                     1);
            QCOMPARE(raw.scalar(QStringLiteral("SELECT count(*) FROM tombstones")).toInt(), 0);
        }
        // The copy is the old file as it was.
        QVERIFY(QFileInfo::exists(snapshot));
        const QByteArray copy = test::read_file(snapshot);
        {
            // Read through Raw, for opening the copy as a Database would upgrade it.
            Raw old(snapshot);
            QCOMPARE(old.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);
            QVERIFY(!has_column(old, "bookmarks", "uid"));
            QCOMPARE(old.column(QStringLiteral("SELECT url FROM bookmarks ORDER BY id")),
                     test::strings({"https://www.baidu.com/", "https://bank.example/"}));
        }
        // Opening again upgrades nothing: the same ids, the same computer, the copy untouched.
        {
            Database db(path);
            Raw raw(path);
            QCOMPARE(raw.column(QStringLiteral("SELECT uid FROM categories UNION ALL SELECT uid FROM bookmarks "
                                               "ORDER BY 1")),
                     uids_before);
            QCOMPARE(raw.scalar(QStringLiteral("SELECT computer FROM sync_meta")).toString(), computer);
        }
        // Compared byte for byte: a copy made again from the upgraded file would differ.
        QCOMPARE(test::read_file(snapshot), copy);
    }

    // A first-version file whose rows share places (its restore kept a payload's
    // sorts beside the stored ones) shows them after the upgrade as before, in
    // row order, though ties now go by the synchronised ids: the places are
    // numbered in that order once, lists without a tie left as they were.
    void shared_places_of_an_older_file_keep_their_order()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ties.db"));
        write_first_version(path);
        {
            // After these rows the categories are ids 1 to 4 with sorts 0, 1, 0, 1. Category 1
            // holds bookmarks 1, 3, 4, 5 with sorts 0, 0, 0, 1, and category 2 holds 2 and 6 with
            // 0 and 5. Favourite slot 0 is taken by bookmarks 2 and 4, slot 1 by bookmark 3.
            Raw raw(path);
            for (const char* statement : {
                     "INSERT INTO categories(name, sort, created_at) VALUES('甲', 0, '2025-01-02 10:00:00')",
                     "INSERT INTO categories(name, sort, created_at) VALUES('乙', 1, '2025-01-02 10:00:00')",
                     "INSERT INTO bookmarks(category_id, title, url, sort, created_at) VALUES(1, '一', 'https://1/', 0, "
                     "'2025-01-02 10:00:00')",
                     "INSERT INTO bookmarks(category_id, title, url, sort, created_at) VALUES(1, '二', 'https://2/', 0, "
                     "'2025-01-02 10:00:00')",
                     "INSERT INTO bookmarks(category_id, title, url, sort, created_at) VALUES(1, '三', 'https://3/', 1, "
                     "'2025-01-02 10:00:00')",
                     "INSERT INTO bookmarks(category_id, title, url, sort, created_at) VALUES(2, '四', 'https://4/', 5, "
                     "'2025-01-02 10:00:00')",
                     "INSERT INTO favorites(slot, bookmark_id) VALUES(0, 4)",
                     "INSERT INTO favorites(slot, bookmark_id) VALUES(1, 3)",
                 }) {
                QSqlQuery q(raw.conn());
                QVERIFY2(q.exec(QString::fromUtf8(statement)), statement);
            }
        }
        Database db(path);
        QStringList names;
        for (const Category& category : db.list_categories())
            names << category.name;
        QCOMPARE(names, test::strings({"默认分类", "甲", "私密", "乙"}));
        QStringList titles;
        for (const Bookmark& mark : db.list_bookmarks(1))
            titles << mark.title;
        QCOMPARE(titles, test::strings({"百度", "一", "二", "三"}));
        // Slot 0 is shared, so the older row, bookmark 2, goes before bookmark 4; bookmark 3
        // follows from slot 1.
        QCOMPARE(db.favorite_ids(), (QList<qint64>{2, 4, 3}));
        Raw raw(path);
        // By sort and then id the categories run 1, 3, 2, 4 and get 0, 1, 2, 3. Listed by id that
        // reads 0, 2, 1, 3.
        QCOMPARE(raw.column(QStringLiteral("SELECT sort FROM categories ORDER BY id")), test::strings({"0", "2", "1", "3"}));
        // Bookmarks 1, 3, 4, 5 become 0, 1, 2, 3. Category 2 had no tie, so bookmarks 2 and 6 keep
        // 0 and 5, gap included.
        QCOMPARE(raw.column(QStringLiteral("SELECT sort FROM bookmarks ORDER BY id")),
                 test::strings({"0", "0", "1", "2", "3", "5"}));
        QCOMPARE(raw.column(QStringLiteral("SELECT slot FROM favorites ORDER BY slot")), test::strings({"0", "1", "2"}));
    }

    void new_file_is_not_copied()
    {
        test::TempDatabase db;
        // The copies of an upgrade go into this folder beside the database, so its absence shows
        // that none was made.
        QVERIFY(!QFileInfo::exists(QFileInfo(db.path()).dir().filePath(QStringLiteral("snapshots"))));
        Raw raw(db.path());
        QCOMPARE(raw.scalar(QStringLiteral("PRAGMA user_version")).toInt(), schema::CURRENT);
        // A new file starts with one category, and that one has its uid too.
        QCOMPARE(raw.scalar(QStringLiteral("SELECT count(*) FROM categories WHERE uid IS NOT NULL")).toInt(), 1);
    }

    // Runs made-up steps through run_upgrades() directly: the first works and the second throws,
    // and both have to be undone together.
    void failed_step_leaves_the_file_as_it_was()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fav.db"));
        write_first_version(path);
        // The folder does not exist yet, so finding the copy later also shows that run_upgrades()
        // creates it.
        const QString snapshot = dir.filePath(QStringLiteral("copy/fav.v1.db"));
        Raw raw(path);
        bool second_ran = false;
        const std::vector<schema::Upgrade> steps{
            {2,
             [](const QSqlDatabase& conn) {
                 QSqlQuery(conn).exec(QStringLiteral("ALTER TABLE bookmarks ADD COLUMN extra TEXT"));
                 QSqlQuery(conn).exec(QStringLiteral("UPDATE bookmarks SET title = 'changed'"));
             }},
            {3,
             [&second_ran](const QSqlDatabase& conn) {
                 // Shows that the exception came from this step and not from something before it,
                 // such as the copy.
                 second_ran = true;
                 QSqlQuery(conn).exec(QStringLiteral("CREATE TABLE half_done (x)"));
                 throw DbError(QStringLiteral("step failed"));
             }},
        };
        QVERIFY_THROWS_EXCEPTION(DbError, schema::run_upgrades(raw.conn(), 1, steps, snapshot));
        QVERIFY(second_ran);
        // Still 1 and not 2: the finished first step must not be committed on its own.
        QCOMPARE(raw.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);
        QVERIFY(!has_column(raw, "bookmarks", "extra"));
        QCOMPARE(raw.column(QStringLiteral("SELECT title FROM bookmarks ORDER BY id")), test::strings({"百度", "银行"}));
        // SQLite rolls back CREATE TABLE and ALTER TABLE like any other write, so the new table
        // has to be gone.
        QVERIFY(raw.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'half_done'")).toInt() == 0);
        // The copy was made before the first step.
        QVERIFY(QFileInfo::exists(snapshot));
        // Steps at or below the file's version do not run again.
        bool ran = false;
        // The version passed in decides, not the one in the file: 2 is given although the file
        // says 1, and a step to 2 is then left out.
        schema::run_upgrades(raw.conn(), 2, {{2, [&ran](const QSqlDatabase&) { ran = true; }}}, snapshot);
        QVERIFY(!ran);
    }

    void no_copy_no_upgrade()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fav.db"));
        write_first_version(path);
        // A file where the copy's folder should be: the copy cannot be written.
        test::write_file(dir.filePath(QStringLiteral("snapshots")), "x");
        // Folds each of the three tables into one string, over a connection closed on return.
        // coalesce() matters because joining with NULL gives NULL and group_concat() skips it: the
        // category without a password would drop out of the comparison.
        const auto rows = [&path]() {
            Raw raw(path);
            QStringList out;
            for (const char* sql :
                 {"SELECT group_concat(id || '|' || name || '|' || kind || '|' || coalesce(pwd_hash, '') || '|' || sort, ',')"
                  " FROM (SELECT * FROM categories ORDER BY id)",
                  "SELECT group_concat(id || '|' || category_id || '|' || title || '|' || url || '|' || sort, ',')"
                  " FROM (SELECT * FROM bookmarks ORDER BY id)",
                  "SELECT group_concat(id || '|' || slot || '|' || bookmark_id, ',') FROM (SELECT * FROM favorites ORDER BY id)"})
                out << raw.scalar(QString::fromUtf8(sql)).toString();
            return out;
        };
        const QStringList before = rows();
        // Guards the final comparison, which would also hold for two empty results. Index 1 is the
        // bookmarks.
        QVERIFY(!before.at(1).isEmpty());
        try {
            Database db(path);
            QFAIL("opened without its copy");
        } catch (const DbError& error) {
            QVERIFY2(error.message().contains(QStringLiteral("升级数据库前")), qPrintable(error.message()));
        }
        {
            Raw raw(path);
            QCOMPARE(raw.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);
            QVERIFY(!has_column(raw, "bookmarks", "uid"));
        }
        QCOMPARE(rows(), before);
    }

    void newer_version_is_refused_and_nothing_written()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fav.db"));
        write_first_version(path);
        {
            Raw raw(path);
            QSqlQuery(raw.conn()).exec(QStringLiteral("PRAGMA user_version = %1").arg(schema::CURRENT + 1));
        }
        const QByteArray before = test::read_file(path);
        try {
            Database db(path);
            QFAIL("a newer file was opened");
        } catch (const DbError& error) {
            QVERIFY2(error.message().contains(QStringLiteral("更新版本")), qPrintable(error.message()));
            QVERIFY(error.message().contains(QString::number(schema::CURRENT + 1)));
        }
        QCOMPARE(test::read_file(path), before);
        // The folder holds nothing but the database: no snapshots folder, and no journal file left
        // behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("fav.db")});
    }
};

// The class is defined in a .cpp, so its moc output has to be included below it for Q_OBJECT to
// link.
QTEST_GUILESS_MAIN(TestSchema)
#include "test_schema.moc"
