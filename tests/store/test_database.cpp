// Opening, settings and the browser cache of the data store.
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"

#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QSqlQuery>
#include <QTest>

using namespace linkory;
using test::TempDatabase;

namespace {

QStringList names_of(const QSqlDatabase& conn, const char* type)
{
    QSqlQuery q(conn);
    q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = '%1' AND name NOT LIKE 'sqlite_%' ORDER BY name")
               .arg(QLatin1String(type)));
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

int scalar(const QSqlDatabase& conn, const QString& sql)
{
    QSqlQuery q(conn);
    q.exec(sql);
    return q.next() ? q.value(0).toInt() : -1;
}

} // namespace

class TestDatabase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void new_file_is_initialised()
    {
        TempDatabase db;
        const QSqlDatabase conn = db->connection();
        QCOMPARE(names_of(conn, "table"),
                 (QStringList{QStringLiteral("bookmarks"), QStringLiteral("browsers"), QStringLiteral("categories"),
                              QStringLiteral("favorites"), QStringLiteral("link_checks"), QStringLiteral("settings"),
                              QStringLiteral("sync_files"),
                              QStringLiteral("sync_meta"),
                              QStringLiteral("tombstones")}));
        QCOMPARE(names_of(conn, "index"),
                 (QStringList{QStringLiteral("idx_bookmarks_cat"), QStringLiteral("idx_bookmarks_uid"),
                              QStringLiteral("idx_bookmarks_url"), QStringLiteral("idx_categories_name"),
                              QStringLiteral("idx_categories_sort"), QStringLiteral("idx_categories_uid"),
                              QStringLiteral("idx_favorites_slot"), QStringLiteral("idx_favorites_uid")}));
        QCOMPARE(scalar(conn, QStringLiteral("SELECT count(*) FROM settings")), 24);
        for (const auto& [key, value] : DEFAULT_SETTINGS())
            QCOMPARE(db->get_setting(key, QStringLiteral("<absent>")), value);
        const auto categories = db->list_categories();
        QCOMPARE(categories.size(), 1);
        QCOMPARE(categories.at(0).name, QStringLiteral("默认分类"));
        QCOMPARE(categories.at(0).kind, 0);
        QCOMPARE(categories.at(0).sort, 0);
        QVERIFY(categories.at(0).pwd_hash.isNull());
        QCOMPARE(scalar(conn, QStringLiteral("PRAGMA user_version")), SCHEMA_VERSION);
        QCOMPARE(scalar(conn, QStringLiteral("PRAGMA foreign_keys")), 1);
        QSqlQuery mode(conn);
        mode.exec(QStringLiteral("PRAGMA journal_mode"));
        QVERIFY(mode.next());
        QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
        QVERIFY(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"))
                    .match(categories.at(0).created_at)
                    .hasMatch());
    }

    void reopening_changes_nothing_and_restores_default_category()
    {
        TempDatabase db;
        db->set_setting(QStringLiteral("columns"), 3);
        const qint64 id = db->list_categories().at(0).id;
        const QString path = db.path();
        db.db.reset();
        db.db = std::make_unique<Database>(path);
        QCOMPARE(db->list_categories().size(), 1);
        QCOMPARE(db->list_categories().at(0).id, id);
        QCOMPARE(db->columns(), 3);

        QVERIFY(db->delete_category(id));
        QCOMPARE(db->list_categories().size(), 0);
        db.db.reset();
        db.db = std::make_unique<Database>(path);
        const auto categories = db->list_categories();
        QCOMPARE(categories.size(), 1);
        QCOMPARE(categories.at(0).name, QStringLiteral("默认分类"));
        QVERIFY(categories.at(0).id > id); // ids are never reused
    }

    void file_with_some_settings_gets_no_defaults()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fav.db"));
        {
            Database db(path);
            QSqlQuery q(db.connection());
            QVERIFY(q.exec(QStringLiteral("DELETE FROM settings WHERE key <> 'columns'")));
        }
        Database db(path);
        QCOMPARE(scalar(db.connection(), QStringLiteral("SELECT count(*) FROM settings")), 1);
        QCOMPARE(db.get_setting(QStringLiteral("float_edge"), QStringLiteral("right")), QStringLiteral("right"));
    }

    void empty_value_is_not_replaced_by_default()
    {
        TempDatabase db;
        db->set_setting(QStringLiteral("hotkey"), QString());
        QCOMPARE(db->get_setting(QStringLiteral("hotkey"), QStringLiteral("Ctrl+Alt+D")), QString());
        db->set_setting(QStringLiteral("hotkey"), QStringLiteral("Ctrl+Alt+D"));
        QCOMPARE(db->get_setting(QStringLiteral("hotkey")), QStringLiteral("Ctrl+Alt+D"));
        db->set_setting(QStringLiteral("sync_interval_min"), 45);
        QCOMPARE(db->get_setting(QStringLiteral("sync_interval_min")), QStringLiteral("45"));
        QCOMPARE(db->get_setting(QStringLiteral("no_such_key"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    }

    void columns_and_capacity_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("columns");
        QTest::newRow("7") << QStringLiteral("7") << 4;
        QTest::newRow("0") << QStringLiteral("0") << 1;
        QTest::newRow("-3") << QStringLiteral("-3") << 1;
        QTest::newRow("letters") << QStringLiteral("abc") << 2;
        QTest::newRow("empty") << QString() << 2;
        QTest::newRow("fraction") << QStringLiteral("2.5") << 2;
        QTest::newRow("1") << QStringLiteral("1") << 1;
        QTest::newRow("3") << QStringLiteral("3") << 3;
    }

    void columns_and_capacity()
    {
        QFETCH(QString, stored);
        QFETCH(int, columns);
        TempDatabase db;
        db->set_setting(QStringLiteral("columns"), stored);
        QCOMPARE(db->columns(), columns);
        QCOMPARE(db->capacity(), columns * 7);
    }

    void deleting_category_cascades()
    {
        TempDatabase db;
        const qint64 cat = db->add_category(QStringLiteral("工作"));
        const qint64 mark = *db->add_bookmark(cat, QStringLiteral("A"), QStringLiteral("https://a.example/"));
        QVERIFY(db->add_favorite(mark));
        QSqlQuery q(db->connection());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM categories WHERE id = %1").arg(cat)));
        QVERIFY(!db->get_bookmark(mark));
        QVERIFY(db->favorite_ids().isEmpty());
    }

    void browser_cache_keeps_first_seen_order()
    {
        TempDatabase db;
        db->save_browsers({{QStringLiteral("chrome"), QStringLiteral("Google Chrome"), QStringLiteral("/c"), QString()},
                           {QStringLiteral("firefox"), QStringLiteral("Mozilla Firefox"), QString(), QStringLiteral("/p")}});
        db->save_browsers({{QStringLiteral("edge"), QStringLiteral("Microsoft Edge"), QString(), QString()},
                           {QStringLiteral("chrome"), QStringLiteral("Chrome 2"), QStringLiteral("/c2"), QStringLiteral("/b")}});
        const auto rows = db->list_browsers();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).key, QStringLiteral("chrome"));
        QCOMPARE(rows.at(0).name, QStringLiteral("Chrome 2"));
        QCOMPARE(rows.at(0).exe_path, QStringLiteral("/c2"));
        QCOMPARE(rows.at(0).bookmark_file, QStringLiteral("/b"));
        QCOMPARE(rows.at(0).is_default, 0);
        QCOMPARE(rows.at(1).key, QStringLiteral("firefox")); // not re-detected, kept
        QCOMPARE(rows.at(2).key, QStringLiteral("edge"));
    }

    void unopenable_files_fail_and_stay_untouched_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text file") << QByteArray("this is not a database, just some text\n").repeated(200);
        QTest::newRow("binary garbage") << QByteArray(8192, '\xA5');
    }

    void unopenable_files_fail_and_stay_untouched()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fav.db"));
        test::write_file(path, content);
        QVERIFY_THROWS_EXCEPTION(DbError, Database db(path));
        QCOMPARE(test::read_file(path), content);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("fav.db")});
    }

    void uncreatable_directory_fails()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("file"));
        test::write_file(blocker, "x");
        QVERIFY_THROWS_EXCEPTION(DbError, Database db(blocker + QStringLiteral("/sub/fav.db")));
    }

    void failed_write_rolls_back()
    {
        TempDatabase db;
        const qint64 cat = db->add_category(QStringLiteral("A"));
        {
            Database::Transaction tx(*db);
            db->add_bookmark(cat, QStringLiteral("x"), QStringLiteral("https://x.example/"));
            // A missing category makes the insert fail; the outer transaction then rolls back.
            QVERIFY_THROWS_EXCEPTION(DbError, db->add_bookmark(9999, QStringLiteral("y"), QStringLiteral("https://y")));
        }
        QVERIFY(db->list_bookmarks(cat).isEmpty());
        // The connection is usable afterwards.
        QVERIFY(db->add_bookmark(cat, QString(), QStringLiteral("https://z.example/")).has_value());
    }

    // ---- daily snapshots ----
    void snapshots_rotate_one_per_day()
    {
        TempDatabase db;
        const qint64 category = db->add_category(QStringLiteral("快照"));
        db->add_bookmark(category, QString(), QStringLiteral("https://snap.example/"));
        QTemporaryDir dir;
        const QString snapshots = dir.filePath(QStringLiteral("snapshots"));
        QDate today(2026, 12, 1);
        SnapshotScheduler scheduler(*db, snapshots, [&today] { return today; });
        for (int day = 0; day < 8; ++day) {
            scheduler.check();
            scheduler.check(); // the same day again writes nothing more
            today = today.addDays(1);
        }
        const QList<SnapshotInfo> all = list_snapshots(snapshots);
        QCOMPARE(all.size(), SNAPSHOTS_KEPT);
        QCOMPARE(all.first().date, QDate(2026, 12, 8));
        QCOMPARE(all.last().date, QDate(2026, 12, 2));
        QCOMPARE(QDir(snapshots).entryList(QDir::Files).size(), SNAPSHOTS_KEPT); // no temporary left
#ifndef Q_OS_WIN // Windows keeps the directory private through its user profile, not mode bits
        QCOMPARE(QFileInfo(snapshots).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                 QFileDevice::Permissions());
#endif
        // A snapshot is a complete database of its own.
        Database copy(all.first().path);
        QVERIFY(copy.url_exists(QStringLiteral("https://snap.example/")));
    }

    // Snapshots are kept by the time they were written: files whose names carry
    // later days (a clock that was wrong, copies put there) neither push out the
    // one just written nor the real ones of the days before; what does not match
    // the program's own names is left alone, and a broken run leaves nothing.
    void snapshots_keep_the_newest_written()
    {
        TempDatabase db;
        QTemporaryDir dir;
        const QString snapshots = dir.filePath(QStringLiteral("snapshots"));
        QVERIFY(QDir().mkpath(snapshots));
        const QDate today(2026, 12, 10);
        const QDateTime now = QDateTime::currentDateTime();
        const auto put = [&snapshots](const QString& name, const QDateTime& written) {
            const QString path = QDir(snapshots).filePath(name);
            test::write_file(path, "old");
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
        };
        for (int day = 1; day <= 5; ++day) // the real ones, one a day
            put(QStringLiteral("fav-%1.db").arg(today.addDays(-day).toString(Qt::ISODate)), now.addDays(-day));
        for (int day = 1; day <= 7; ++day) // named for later days, written long ago
            put(QStringLiteral("fav-%1.db").arg(today.addDays(day).toString(Qt::ISODate)), now.addDays(-30 - day));
        const QStringList foreign{QStringLiteral("fav-notes.db"), QStringLiteral("fav-2026-12-01.db.bak"),
                                  QStringLiteral("other.db")};
        for (const QString& name : foreign)
            put(name, now.addDays(-60));
        put(QStringLiteral("fav-2026-12-09.db.part"), now.addDays(-1));
        put(QStringLiteral("fav-2026-12-09.db.part-journal"), now.addDays(-1));

        QVERIFY(write_daily_snapshot(*db, snapshots, today));
        QStringList kept;
        for (const SnapshotInfo& snapshot : list_snapshots(snapshots))
            kept << QFileInfo(snapshot.path).fileName();
        QCOMPARE(kept, QStringList({QStringLiteral("fav-2026-12-10.db"), QStringLiteral("fav-2026-12-09.db"),
                                    QStringLiteral("fav-2026-12-08.db"), QStringLiteral("fav-2026-12-07.db"),
                                    QStringLiteral("fav-2026-12-06.db"), QStringLiteral("fav-2026-12-05.db"),
                                    QStringLiteral("fav-2026-12-11.db")}));
        for (const QString& name : foreign)
            QVERIFY2(QFile::exists(QDir(snapshots).filePath(name)), qPrintable(name));
        QVERIFY(!QFile::exists(QDir(snapshots).filePath(QStringLiteral("fav-2026-12-09.db.part"))));
        QVERIFY(!QFile::exists(QDir(snapshots).filePath(QStringLiteral("fav-2026-12-09.db.part-journal"))));
        QCOMPARE(newest_snapshot(snapshots)->date, today);

        // Even when every other file claims a later time, the one just written stays.
        for (int day = 1; day <= 7; ++day)
            put(QStringLiteral("fav-%1.db").arg(today.addDays(20 + day).toString(Qt::ISODate)), now.addDays(1));
        QVERIFY(write_daily_snapshot(*db, snapshots, today.addDays(2)));
        QVERIFY(QFile::exists(QDir(snapshots).filePath(QStringLiteral("fav-2026-12-12.db"))));
        QCOMPARE(list_snapshots(snapshots).size(), SNAPSHOTS_KEPT);
    }

#ifndef Q_OS_WIN
    // A folder that exists but cannot be made private says so, not "cannot create".
    void snapshot_failure_names_what_failed()
    {
        TempDatabase db;
        QTemporaryDir dir;
        const QString log_path = dir.filePath(QStringLiteral("linkory.log"));
        QVERIFY(log::setup(log_path));
        QVERIFY(!write_daily_snapshot(*db, QStringLiteral("/proc/1"), QDate(2026, 12, 1)));
        log::shutdown();
        const QString logged = QString::fromUtf8(test::read_file(log_path));
        QVERIFY2(logged.contains(QStringLiteral("自动快照失败：无法把目录 /proc/1 改为只有本用户能访问")), qPrintable(logged));
        QVERIFY(!logged.contains(QStringLiteral("无法创建目录")));
    }
#endif

    void snapshot_failure_is_logged_not_thrown()
    {
        TempDatabase db;
        QTemporaryDir dir;
        const QString log_path = dir.filePath(QStringLiteral("linkory.log"));
        QVERIFY(log::setup(log_path));
        const QString blocked = dir.filePath(QStringLiteral("snapshots"));
        test::write_file(blocked, "a file where the folder should be");
        QVERIFY(!write_daily_snapshot(*db, blocked, QDate(2026, 12, 1)));
        log::shutdown();
        QVERIFY(QString::fromUtf8(test::read_file(log_path)).contains(QStringLiteral("ERROR 自动快照失败")));
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
