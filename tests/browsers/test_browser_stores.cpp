// Reading the bookmark stores of the browsers.
#include "core/browsers/browser_stores.h"
#include "core/shell/errors.h"
#include "core/shell/outside_input.h"

#include "support/hostile_names.h"
#include "support/test_support.h"

#include <QDir>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace linkory;
using test::s;

namespace {

// Builds small bookmark stores in temporary directories, reads them back and compares the
// resulting items: Chromium JSON files, Firefox databases and 360 databases. Most cases call one
// reader directly, while the last ones go through read_bookmarks, which picks the reader by the
// kind of browser. Very deep or endless stores are read in a child process with a memory limit, so
// that a runaway read fails one check instead of taking the whole run down. Three things are
// shared between the cases: the temporary directory set up at the start and searched for leftovers
// after each case, the SQLite connection names, and the step limit for store reads. A case that
// changes one of them has to put it back.
const char* const CHROMIUM_BOOKMARKS = R"JSON({
 "checksum": "x",
 "roots": {
  "bookmark_bar": {"type": "folder", "name": "书签栏", "children": [
    {"type": "url", "name": "百度", "url": "https:\/\/www.baidu.com\/"},
    {"type": "folder", "name": "Daily", "children": [
      {"type": "url", "name": "", "url": "https:\/\/news.example\/"},
      {"type": "url", "name": "bookmarklet", "url": "javascript:alert(1)"},
      {"type": "folder", "name": "", "children": [{"type": "url", "name": "deep", "url": "ftp:\/\/files.example\/"}]}
    ]},
    {"type": "url", "name": "settings", "url": "chrome:\/\/settings"},
    {"name": "container", "children": [{"type": "url", "name": "inside", "url": "file:\/\/\/C:\/a.html"}]}
  ]},
  "other": {"type": "folder", "name": "其他书签", "children": [{"type": "url", "name": "mail", "url": "mailto:a@b.c"}]},
  "sync_transaction_version": "1"
 },
 "version": 1
})JSON";

QString sqlite_error(const QSqlQuery& q) { return q.lastError().text(); }

// Runs statements on an open connection, failing the test on an error.
void exec_all(QSqlDatabase& db, const QStringList& statements)
{
    // QVERIFY2 returns from this helper only. After a failing statement the rest of the list is
    // skipped and the test is marked failed, but the calling case still runs on.
    for (const QString& statement : statements) {
        QSqlQuery q(db);
        QVERIFY2(q.exec(statement), qPrintable(statement + s(": ") + sqlite_error(q)));
    }
}

// A store file made of `statements` (closed again before the test reads it).
void make_store(const QString& path, const QStringList& statements)
{
    // Qt keeps connections in a table by name, and adding a name again replaces the older
    // connection. Taking the name from the path keeps two stores apart.
    const QString name = QStringLiteral("store-") + path;
    {
        // The inner block ends the life of the handle before removeDatabase runs. Qt warns and
        // leaves queries unusable if a connection is removed while a handle to it still exists.
        // The other cases that open a store use the same block for the same reason.
        QSqlDatabase store = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        store.setDatabaseName(path);
        QVERIFY(store.open());
        exec_all(store, statements);
        store.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Kept as two statements so that a case can take the first alone and put something else in the
// place of moz_bookmarks, as the case with the endless view does.
const char* const PLACES_TABLES[] = {
    "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)",
    "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER, position INTEGER, "
    "title TEXT)"};

// Looks in QDir::tempPath(), so the answer is about this run only once initTestCase has moved that
// path into m_tmp.
QStringList linkory_temp_dirs()
{
    return QDir(QDir::tempPath()).entryList({s("linkory_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs the private slots in order of declaration. A slot whose name ends in _data is not a
// case of its own: it fills the table of rows for the slot named before the suffix, which then
// runs once per row. m_tmp lives as long as the object, so the temporary directory outlasts the
// cases.
class TestBrowserStores : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;

private Q_SLOTS:
    // Runs once before the first case, and has to: directories made earlier would land in the
    // system's temporary directory, where those of other processes could be mistaken for
    // leftovers.
    void initTestCase()
    {
        // Our own temporary directory, so leftovers are easy to see.
#ifdef Q_OS_WIN
        qputenv("TMP", QDir::toNativeSeparators(m_tmp.path()).toUtf8());
#else
        qputenv("TMPDIR", m_tmp.path().toUtf8());
#endif
        // Proves that Qt follows the variable just set. If it did not, cleanup would search the
        // wrong place.
        QCOMPARE(QDir::tempPath(), m_tmp.path());
    }

    // Runs after each case and after each row of a case with data. A reader that leaves a linkory_
    // directory behind therefore fails the very case that called it, also when the read ended in
    // an exception.
    void cleanup() { QCOMPARE(linkory_temp_dirs(), QStringList()); }

    // Each row holds an address and whether it may become a bookmark. The rows show that the
    // scheme decides, in upper or lower case, and that an unknown scheme such as thunder passes
    // while a fixed set of browser, script and mail schemes does not.
    void address_rule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::newRow("https") << s("https://a.example/") << true;
        QTest::newRow("upper-case scheme") << s("HTTPS://A.EXAMPLE/") << true;
        QTest::newRow("ftp") << s("ftp://files.example/") << true;
        // No slashes follow the scheme here, and the address still counts. A rule that simply
        // searched for "://" would lose it.
        QTest::newRow("file in capitals") << s("FILE:C:/x.html") << true;
        QTest::newRow("file") << s("file:///home/a.html") << true;
        QTest::newRow("custom scheme") << s("thunder://abc") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("About capital") << s("About:blank") << false;
        QTest::newRow("chrome") << s("chrome://settings") << false;
        QTest::newRow("edge") << s("edge://flags") << false;
        QTest::newRow("javascript") << s("JavaScript:void(0)") << false;
        QTest::newRow("place") << s("place:sort=8") << false;
        QTest::newRow("data") << s("data:text/html,hi") << false;
        QTest::newRow("extension") << s("chrome-extension://abc/x.html") << false;
        QTest::newRow("mail") << s("mailto:a@b.c") << false;
        // Without a scheme there is nothing to judge by, so a bare host name is refused rather
        // than completed.
        QTest::newRow("bare host") << s("www.example.com") << false;
        // Read as a browser reads them, these are all script addresses.
        QTest::newRow("blank before javascript") << s(" javascript:alert('http://x/')") << false;
        QTest::newRow("control before javascript") << s("\x01javascript:alert('http://x/')") << false;
        // The NUL is added as a QChar because inside a plain C string it would end the text, and
        // the row would test an empty address.
        QTest::newRow("NUL before data") << QString(QChar(0)) + s("data:text/html,<a href=http://x/>") << false;
        // Browsers drop tabs and line breaks inside an address before they read its scheme, so
        // "java", a tab and "script:" together are javascript. The next two rows do the same with
        // a newline and a carriage return.
        QTest::newRow("tab inside the scheme") << s("java\tscript:alert('http://x/')") << false;
        QTest::newRow("newline inside the scheme") << s("javas\ncript:alert('http://x/')") << false;
        QTest::newRow("CR inside data") << s("da\rta:text/html,http://x/") << false;
        QTest::newRow("vbscript") << s("VBScript:MsgBox(\"http://x/\")") << false;
        QTest::newRow("blank before chrome") << s(" chrome://settings") << false;
        // What was accepted stays accepted.
        QTest::newRow("tab before a web address") << s("\thttps://a.example/") << true;
        // Only the text before the first colon is the scheme. Here that is https, and in the next
        // row http, so the forbidden words further on do not matter.
        QTest::newRow("javascript in the path") << s("https://a.example/javascript:x") << true;
        QTest::newRow("data as a host name") << s("http://data:8080/") << true;
    }

    void address_rule()
    {
        // The names and types must match the columns added in address_rule_data, since Qt Test
        // looks them up by name when the row runs.
        QFETCH(QString, url);
        QFETCH(bool, valid);
        QCOMPARE(_valid_url(url), valid);
    }

    void chromium_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(s("Bookmarks"));
        test::write_file(path, CHROMIUM_BOOKMARKS);
        const QList<BookmarkItem> items = _read_chromium_json(path);
        // The sample holds seven links. The javascript, chrome and mailto ones are dropped, which
        // leaves four, in the order of the file. The plain string among the roots must be passed
        // over without an error.
        QCOMPARE(items.size(), 4);
        QCOMPARE(items.at(0), (BookmarkItem{s("百度"), s("https://www.baidu.com/"), s("书签栏")}));
        // The link has an empty name, so its address serves as the title.
        QCOMPARE(items.at(1), (BookmarkItem{s("https://news.example/"), s("https://news.example/"), s("书签栏/Daily")}));
        QCOMPARE(items.at(2), (BookmarkItem{s("deep"), s("ftp://files.example/"), s("书签栏/Daily")}));
        QCOMPARE(items.at(3), (BookmarkItem{s("inside"), s("file:///C:/a.html"), s("书签栏")}));
        // An item carries its place twice: folder is one string joined with "/", path is the list
        // of names.
        QCOMPARE(items.at(0).path, test::strings({"书签栏"}));
        QCOMPARE(items.at(2).path, test::strings({"书签栏", "Daily"})); // a nameless folder adds no level
        QCOMPARE(items.at(3).path, test::strings({"书签栏"}));          // nor does a plain container
    }

    void chromium_edge_cases()
    {
        // An object without usable roots is an empty store, not a damaged one. Compare the cases
        // below, where the outermost value is no object or the text is no JSON and ReadError is
        // thrown.
        QCOMPARE(_read_chromium_json_bytes(R"({"version": 1})").size(), 0); // no roots
        QCOMPARE(_read_chromium_json_bytes(R"({"roots": []})").size(), 0);
        // Invalid UTF-8 is replaced, not refused.
        const QList<BookmarkItem> items = _read_chromium_json_bytes(
            "{\"roots\": {\"r\": {\"type\": \"folder\", \"name\": \"a\xff\", \"children\": "
            "[{\"type\": \"url\", \"name\": \"t\", \"url\": \"https:/\\/x\"}]}}}");
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).folder, s("a\uFFFD"));
        QVERIFY_THROWS_EXCEPTION(ReadError, _read_chromium_json_bytes("[1, 2]"));
        QVERIFY_THROWS_EXCEPTION(ReadError, _read_chromium_json_bytes("{not json"));
        // Called directly, the reader throws for a file that is not there. read_bookmarks answers
        // the same situation with an empty list, as read_bookmarks_by_kind shows.
        QVERIFY_THROWS_EXCEPTION(ReadError, _read_chromium_json(s("/nonexistent/Bookmarks")));
        // Deep nesting neither recurses nor crashes.
        QByteArray deep = "{\"roots\": {\"r\": ";
        // Each round opens an object and an array, so 20,000 folders nest 40,000 levels of JSON.
        // The second loop closes them in pairs.
        for (int i = 0; i < 20000; ++i)
            deep += "{\"type\": \"folder\", \"name\": \"f\", \"children\": [";
        deep += "{\"type\": \"url\", \"url\": \"https:/\\/deep\"}";
        for (int i = 0; i < 20000; ++i)
            deep += "]}";
        deep += "}}";
        const auto deep_items = _read_chromium_json_bytes(deep);
        QCOMPARE(deep_items.size(), 1);
        // Only the innermost names are kept.
        QCOMPARE(deep_items.at(0).folder, s("…/") + QStringList(FOLDER_PATH_DEPTH, s("f")).join(QLatin1Char('/')));
    }

    // One link on every level of a deep folder chain: each item's path is
    // shortened and built once, so memory and time stay linear in the file.
    void deep_chromium_file_stays_linear()
    {
        QByteArray deep = "{\"roots\": {\"r\": ";
        const int levels = 20000;
        for (int i = 0; i < levels; ++i) {
            // The text ends with a comma because the next folder follows as a second child of this
            // one. After the last round the empty object below takes that place, which keeps the
            // JSON valid and adds no item.
            deep += "{\"type\": \"folder\", \"name\": \"folder-" + QByteArray::number(i) +
                    "\", \"children\": [{\"type\": \"url\", \"name\": \"t\", \"url\": \"https:/\\/x" +
                    QByteArray::number(i) + "\"},";
        }
        deep += "{}";
        for (int i = 0; i < levels; ++i)
            deep += "]}";
        deep += "}}";
        // 600u << 20 is 600 MiB in bytes. The checks are folded into one bool because they run in
        // the child, and only the outcome is tested out here.
        QVERIFY(test::run_in_limited_child(600u << 20, 30, [&deep, levels]() {
            const QList<BookmarkItem> items = _read_chromium_json_bytes(deep);
            // The last item is the deepest one, since every folder lists its link before its
            // subfolder. A shortened path is "…" followed by FOLDER_PATH_DEPTH names, so it holds
            // exactly that many slashes.
            return items.size() == levels && items.last().folder.startsWith(s("…/folder-")) &&
                   items.last().folder.count(QLatin1Char('/')) == FOLDER_PATH_DEPTH;
        }));
        // And nothing on the way recurses: a small stack is enough.
        qsizetype count = 0;
        // The count is carried out through the captured variable and compared afterwards. It
        // starts at 0, so a read that never delivered a result cannot pass.
        test::run_with_stack(256 * 1024, [&]() { count = _read_chromium_json_bytes(deep).size(); });
        QCOMPARE(count, levels);
    }

    // 100,000 folders deep: still memory linear in the file (5 MiB read in
    // 250 MiB, once gigabytes); beyond any real depth, a clear refusal.
    void deepest_chromium_files_stay_small_or_are_refused()
    {
        // Makes a chain of folders with one link at the bottom. JSON nesting is two levels for
        // each folder plus three for the outer object, the roots and the link: nested(10) is 23
        // deep.
        const auto nested = [](int levels) {
            QByteArray deep = "{\"roots\": {\"r\": ";
            for (int i = 0; i < levels; ++i)
                deep += "{\"type\": \"folder\", \"name\": \"f\", \"children\": [";
            deep += "{\"type\": \"url\", \"url\": \"https:/\\/deep\"}";
            deep += QByteArray("]}").repeated(levels);
            return deep + "}}";
        };
        // Stays just under the limit. With a limit of 200, for example, 98 folders nest 2 * 98 + 3
        // = 199 levels, whereas the 101 folders of the second store would nest 205.
        const QByteArray deepest = nested(STORE_DEPTH_LIMIT / 2 - 2);
        QVERIFY(test::run_in_limited_child(250u << 20, 60, [&deepest]() {
            const QList<BookmarkItem> items = _read_chromium_json_bytes(deepest);
            return items.size() == 1 && items.at(0).folder.startsWith(s("…/f/"));
        }));
        const QByteArray beyond = nested(STORE_DEPTH_LIMIT / 2 + 1);
        // Passes only if the refusal comes as a ReadError with the message for depth. A normal
        // return gives false, and so does a ReadError with some other message.
        QVERIFY(test::run_in_limited_child(400u << 20, 60, [&beyond]() {
            try {
                _read_chromium_json_bytes(beyond);
            } catch (const ReadError& error) {
                return error.message() == STORE_TOO_DEEP;
            }
            return false;
        }));
    }

    // Folder i lies in folder i - 1, and 0 is no folder, so the walk upwards ends at 1.
    void folder_paths_keep_the_innermost_names()
    {
        QHash<qint64, QString> titles;
        QHash<qint64, qint64> parents;
        for (int i = 1; i <= 40; ++i) {
            titles.insert(i, QString::number(i));
            parents.insert(i, i - 1);
        }
        QStringList last;
        for (int i = 9; i <= 40; ++i)
            last << QString::number(i);
        // From folder 40 the names 9 to 40 are kept, 32 in all, and "…" stands for the eight cut
        // off.
        QCOMPARE(_folder_path(titles, parents, 40), s("…/") + last.join(QLatin1Char('/')));
        // Exactly 32 names still fit, so no "…" appears. The expected text is 1 to 8 followed by
        // the first 24 entries of last, which are 9 to 32.
        QCOMPARE(_folder_path(titles, parents, 32), QStringList(last.mid(0, 24)).join(QLatin1Char('/')).prepend(s("1/2/3/4/5/6/7/8/")));
    }

    void folder_path_stops_at_loops()
    {
        // Folder 1 has an empty title and adds no level. Folders 10 and 11 are each other's
        // parent: starting at 10, the walk takes A, then B, and stops when it would meet 10 again.
        // Ids 99 and 0 are in no table and give an empty path.
        const QHash<qint64, QString> titles{{1, QString()}, {2, s("菜单")}, {10, s("A")}, {11, s("B")}};
        const QHash<qint64, qint64> parents{{2, 1}, {10, 11}, {11, 10}, {1, 0}};
        QCOMPARE(_folder_path(titles, parents, 2), s("菜单"));
        QCOMPARE(_folder_path(titles, parents, 10), s("B/A"));
        QCOMPARE(_folder_path(titles, parents, 99), QString());
        QCOMPARE(_folder_path(titles, parents, 0), QString());
    }

    void firefox_reads_what_is_still_in_the_wal()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(s("places.sqlite"));
        {
            QSqlDatabase browser = QSqlDatabase::addDatabase(s("QSQLITE"), s("browser"));
            browser.setDatabaseName(path);
            QVERIFY(browser.open());
            // In moz_bookmarks, type 2 is a folder and type 1 a link whose fk names a row of
            // moz_places. The closing checkpoint moves everything so far into the main file and
            // empties the log, so that only the rows added afterwards depend on the log being
            // read.
            exec_all(browser, {s("PRAGMA journal_mode=WAL"),
                               s("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)"),
                               s("CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, "
                                 "parent INTEGER, position INTEGER, title TEXT)"),
                               s("INSERT INTO moz_bookmarks VALUES (1, 2, NULL, 0, 0, '')"),
                               s("INSERT INTO moz_bookmarks VALUES (2, 2, NULL, 1, 0, '菜单')"),
                               s("INSERT INTO moz_bookmarks VALUES (3, 2, NULL, 2, 0, 'Work')"),
                               s("INSERT INTO moz_bookmarks VALUES (20, 2, NULL, 21, 0, 'LoopA')"),
                               s("INSERT INTO moz_bookmarks VALUES (21, 2, NULL, 20, 0, 'LoopB')"),
                               s("INSERT INTO moz_places VALUES (1, 'https://a.example/')"),
                               s("INSERT INTO moz_places VALUES (2, 'place:sort=8')"),
                               s("INSERT INTO moz_places VALUES (3, 'https://untitled.example/')"),
                               s("INSERT INTO moz_places VALUES (4, 'https://loop.example/')"),
                               s("INSERT INTO moz_bookmarks VALUES (100, 1, 1, 3, 1, 'A 站')"),
                               s("INSERT INTO moz_bookmarks VALUES (101, 1, 2, 3, 0, 'Recent')"),
                               s("INSERT INTO moz_bookmarks VALUES (102, 1, 3, 2, 5, NULL)"),
                               s("INSERT INTO moz_bookmarks VALUES (103, 1, 4, 20, 0, 'looped')"),
                               s("PRAGMA wal_checkpoint(TRUNCATE)")});
            // Added a moment ago: still only in the write-ahead log, the browser still running.
            exec_all(browser, {s("INSERT INTO moz_places VALUES (5, 'https://fresh.example/')"),
                               s("INSERT INTO moz_bookmarks VALUES (104, 1, 5, 3, 2, '刚加的')")});
            // Guards the point of the case: with an empty log, the fresh bookmark would be found
            // even by a reader that ignored the log.
            QVERIFY(QFileInfo(path + s("-wal")).size() > 0);

            const QByteArray before = test::read_file(path);
            // Must happen while the browser connection is open. Closing the last connection would
            // write the log back into the main file and delete it.
            const QList<BookmarkItem> items = _read_firefox(path);
            // Five links are stored and the place: address is dropped. The order follows the
            // parent id and then the position: (2, 5), (3, 1), (3, 2), (20, 0).
            QCOMPARE(items.size(), 4);
            QCOMPARE(items.at(0), (BookmarkItem{s("https://untitled.example/"), s("https://untitled.example/"), s("菜单")}));
            QCOMPARE(items.at(1), (BookmarkItem{s("A 站"), s("https://a.example/"), s("菜单/Work")}));
            QCOMPARE(items.at(2), (BookmarkItem{s("刚加的"), s("https://fresh.example/"), s("菜单/Work")}));
            QCOMPARE(items.at(3), (BookmarkItem{s("looped"), s("https://loop.example/"), s("LoopB/LoopA")}));
            QCOMPARE(test::read_file(path), before); // the browser's own file is never opened
            browser.close();
        }
        QSqlDatabase::removeDatabase(s("browser"));
    }

    // A chain of 20,000 folders, a bookmark in each: linear, not quadratic.
    void deep_firefox_store_stays_linear()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(s("places.sqlite"));
        const int levels = 20000;
        {
            QSqlDatabase browser = QSqlDatabase::addDatabase(s("QSQLITE"), s("deep"));
            browser.setDatabaseName(path);
            QVERIFY(browser.open());
            // BEGIN puts the 40,000 rows that follow into one transaction. Without it SQLite would
            // commit each insert to disk on its own, and building the store would be very slow.
            exec_all(browser, {s("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)"),
                               s("CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, "
                                 "parent INTEGER, position INTEGER, title TEXT)"),
                               s("BEGIN")});
            QSqlQuery folder(browser);
            QVERIFY(folder.prepare(s("INSERT INTO moz_bookmarks VALUES (?, 2, NULL, ?, 0, ?)")));
            QSqlQuery place(browser);
            QVERIFY(place.prepare(s("INSERT INTO moz_places VALUES (?, ?)")));
            QSqlQuery mark(browser);
            QVERIFY(mark.prepare(s("INSERT INTO moz_bookmarks VALUES (?, 1, ?, ?, 0, 't')")));
            for (int i = 1; i <= levels; ++i) {
                folder.addBindValue(i);
                folder.addBindValue(i - 1);
                folder.addBindValue(s("folder-%1").arg(i));
                QVERIFY(folder.exec());
                place.addBindValue(i);
                place.addBindValue(s("https://x%1.example/").arg(i));
                QVERIFY(place.exec());
                // Links and folders share one primary key. Folders use 1 to 20,000, so links start
                // at 100,001 to stay clear of them.
                mark.addBindValue(100000 + i);
                mark.addBindValue(i);
                mark.addBindValue(i);
                QVERIFY(mark.exec());
            }
            // Needed before closing, since an open transaction is rolled back and the store would
            // be left with empty tables.
            exec_all(browser, {s("COMMIT")});
            browser.close();
        }
        QSqlDatabase::removeDatabase(s("deep"));
        QVERIFY(test::run_in_limited_child(600u << 20, 30, [&path, levels]() {
            const QList<BookmarkItem> items = _read_firefox(path);
            // The last link lies in folder-20000. In path the "…" is an element of its own, which
            // is why the size is one more than FOLDER_PATH_DEPTH.
            return items.size() == levels && items.last().folder.endsWith(s("/folder-20000")) &&
                   items.last().folder.startsWith(s("…/")) && items.last().path.size() == FOLDER_PATH_DEPTH + 1 &&
                   items.last().path.first() == s("…") && items.last().path.last() == s("folder-20000");
        }));
    }

    // Firefox's own top folders are known by their fixed ids and get their Chinese
    // names; the names of other folders are kept whole, "/" included.
    void firefox_paths_from_the_root()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(s("places.sqlite"));
        {
            QSqlDatabase browser = QSqlDatabase::addDatabase(s("QSQLITE"), s("roots"));
            browser.setDatabaseName(path);
            QVERIFY(browser.open());
            // This table has a guid column, which the stores of the other cases lack and are read
            // without. The top folders carry their fixed guids, while folder 7 has an ordinary one
            // and so keeps its own title.
            exec_all(browser, {s("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)"),
                               s("CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, "
                                 "parent INTEGER, position INTEGER, title TEXT, guid TEXT)"),
                               s("INSERT INTO moz_bookmarks VALUES (1, 2, NULL, 0, 0, '', 'root________')"),
                               s("INSERT INTO moz_bookmarks VALUES (2, 2, NULL, 1, 0, 'menu', 'menu________')"),
                               s("INSERT INTO moz_bookmarks VALUES (3, 2, NULL, 1, 1, 'toolbar', 'toolbar_____')"),
                               s("INSERT INTO moz_bookmarks VALUES (5, 2, NULL, 1, 3, 'unfiled', 'unfiled_____')"),
                               s("INSERT INTO moz_bookmarks VALUES (6, 2, NULL, 1, 4, 'mobile', 'mobile______')"),
                               s("INSERT INTO moz_bookmarks VALUES (7, 2, NULL, 3, 0, 'News/Tech', 'aaaaaaaaaaaa')"),
                               s("INSERT INTO moz_places VALUES (1, 'https://menu.example/')"),
                               s("INSERT INTO moz_places VALUES (2, 'https://tech.example/')"),
                               s("INSERT INTO moz_places VALUES (3, 'https://unfiled.example/')"),
                               s("INSERT INTO moz_places VALUES (4, 'https://phone.example/')"),
                               s("INSERT INTO moz_bookmarks VALUES (10, 1, 1, 2, 0, 'm', 'b1')"),
                               s("INSERT INTO moz_bookmarks VALUES (11, 1, 2, 7, 0, 't', 'b2')"),
                               s("INSERT INTO moz_bookmarks VALUES (12, 1, 3, 5, 0, 'u', 'b3')"),
                               s("INSERT INTO moz_bookmarks VALUES (13, 1, 4, 6, 0, 'p', 'b4')")});
            browser.close();
        }
        QSqlDatabase::removeDatabase(s("roots"));
        QStringList paths;
        QStringList folders;
        for (const BookmarkItem& item : _read_firefox(path)) {
            // Joined with "|" so that the slash inside "News/Tech" can be told from a step between
            // folders. In folder both look alike.
            paths << item.path.join(QLatin1Char('|'));
            folders << item.folder;
        }
        // path has the Chinese names, folder the titles as stored. The items come by parent id, 2,
        // 5, 6 and 7, so the link below the toolbar is last.
        QCOMPARE(paths, test::strings({"书签菜单", "其他书签", "移动设备书签", "书签工具栏|News/Tech"}));
        QCOMPARE(folders, test::strings({"menu", "unfiled", "mobile", "toolbar/News/Tech"}));
    }

    // A store whose bookmark table is a view that never ends is refused, not read forever.
    void hostile_firefox_store_is_a_reading_failure()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(s("places.sqlite"));
        // The recursive query has no end condition: each row yields another with the next id.
        // Selecting from the view works at once, but it never runs out of rows.
        make_store(path, {s(PLACES_TABLES[0]),
                          s("CREATE VIEW moz_bookmarks AS WITH RECURSIVE n(id, type, fk, parent, position, title) "
                            "AS (SELECT 1, 2, NULL, 0, 0, 'x' UNION ALL SELECT id + 1, type, fk, parent, position, "
                            "title FROM n) SELECT * FROM n")});
        // The limited child goes first, so a reader that does not stop is cut off there. The same
        // read is then repeated in this process.
        QVERIFY(test::run_in_limited_child(600u << 20, 20, [&path]() {
            try {
                _read_firefox(path);
            } catch (const ReadError&) {
                return true;
            }
            return false;
        }));
        QVERIFY_THROWS_EXCEPTION(ReadError, _read_firefox(path)); // and no copy stays behind (cleanup)
    }

    // Where the store's queries themselves take too long, the read stops with a message.
    void store_reads_are_bounded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(s("places.sqlite"));
        // 5,000 links all point at the one place and lie in no folder, which is an ordinary store
        // with enough rows to use up a tiny step limit.
        make_store(path, {s(PLACES_TABLES[0]), s(PLACES_TABLES[1]), s("INSERT INTO moz_places VALUES (1, 'https://a.example/')"),
                          s("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
                            "INSERT INTO moz_bookmarks SELECT x, 1, 1, 0, x, 'a' FROM c")});
        // Put back even when a check below fails, so later cases read with the real limit.
        const auto restore = qScopeGuard([] { _set_store_step_limit(2000000); });
        // With a limit of 1 the read must fail, and with the usual limit the same file must give
        // all 5,000 items. This shows that the limit caused the failure, not the store.
        _set_store_step_limit(1);
        QVERIFY_THROWS_EXCEPTION(ReadError, _read_firefox(path));
        _set_store_step_limit(2000000);
        QCOMPARE(_read_firefox(path).size(), 5000);
    }

    void firefox_failures_reach_the_caller()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(s("places.sqlite"));
        // SQLite opens such a file without complaint and notices the missing header only when a
        // statement runs, so this covers errors that come after opening.
        test::write_file(path, QByteArray("not a database at all ").repeated(50));
        QVERIFY_THROWS_EXCEPTION(ReadError, _read_firefox(path));
        // SQLite by default creates an empty database for a path that does not exist. The caller
        // must get an error here instead.
        QVERIFY_THROWS_EXCEPTION(ReadError, _read_firefox(dir.filePath(s("missing.sqlite"))));
    }

    void se360_database()
    {
        QTemporaryDir dir;
        const QString with_table = dir.filePath(s("360sefav.dat"));
        const QString without = dir.filePath(s("other.dat"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(s("QSQLITE"), s("se"));
            db.setDatabaseName(with_table);
            QVERIFY(db.open());
            exec_all(db, {s("CREATE TABLE tb_fav (id INTEGER, parent_id INTEGER, is_folder INTEGER, title TEXT, "
                            "url TEXT, pos INTEGER)"),
                          s("INSERT INTO tb_fav VALUES (1, 0, 1, '收藏夹栏', NULL, 0)"),
                          s("INSERT INTO tb_fav VALUES (2, 1, 0, '新浪', 'https://sina.com.cn/', 1)"),
                          s("INSERT INTO tb_fav VALUES (3, 1, 0, '空', '', 0)"),
                          s("INSERT INTO tb_fav VALUES (4, 0, 0, NULL, 'https://root.example/', 0)")});
            db.close();
            // The same connection is pointed at a second file. The new name takes effect at the
            // next open, hence the close before it.
            db.setDatabaseName(without);
            QVERIFY(db.open());
            exec_all(db, {s("CREATE TABLE other (x)")});
            db.close();
        }
        QSqlDatabase::removeDatabase(s("se"));
        const QList<BookmarkItem> items = _read_se360(with_table);
        // Of the four rows, the folder is no item and the one with an empty address is dropped.
        // The link outside any folder comes first, with its address in place of the NULL title.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0), (BookmarkItem{s("https://root.example/"), s("https://root.example/"), QString()}));
        QCOMPARE(items.at(1), (BookmarkItem{s("新浪"), s("https://sina.com.cn/"), s("收藏夹栏")}));
        // A valid database without the tb_fav table counts as empty, not as a failure.
        QCOMPARE(_read_se360(without).size(), 0);
    }

    // Folder names and titles of the browsers' own stores lose control and
    // invisible characters, as those of files do.
    void store_names_are_cleaned_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("stored");
        // Runs the same list of names through both database readers. The browser is part of the
        // row's label, so a failure tells which reader it was.
        for (const char* browser : {"firefox", "360"}) {
            for (const test::HostileName& name : test::hostile_names())
                QTest::newRow((QByteArray(browser) + ": " + name.label).constData()) << s(browser) << name.raw << name.stored;
        }
    }

    void store_names_are_cleaned()
    {
        QFETCH(QString, browser);
        QFETCH(QString, raw);
        QFETCH(QString, stored);
        QTemporaryDir dir;
        const bool firefox = browser == QLatin1String("firefox");
        const QString path = dir.filePath(firefox ? s("places.sqlite") : s("360sefav.dat"));
        {
            QSqlDatabase store = QSqlDatabase::addDatabase(s("QSQLITE"), s("names"));
            store.setDatabaseName(path);
            QVERIFY(store.open());
            QSqlQuery q(store);
            if (firefox) {
                exec_all(store, {s(PLACES_TABLES[0]), s(PLACES_TABLES[1]),
                                 s("INSERT INTO moz_places VALUES (1, 'https://t.example/')")});
                // The names are bound as values, so control characters and quotes reach the store
                // exactly as they are, without passing through SQL text.
                QVERIFY(q.prepare(s("INSERT INTO moz_bookmarks VALUES (?, ?, ?, ?, 0, ?)")));
                // Folder 7 holds link 8, and both carry the raw name. The character put before the
                // folder's name keeps it from becoming empty when cleaning removes the rest, since
                // a nameless folder would add no level.
                for (const QVariantList& row : {QVariantList{7, 2, QVariant(), 0, s("夹") + raw},
                                                QVariantList{8, 1, 1, 7, raw}}) {
                    for (const QVariant& value : row)
                        q.addBindValue(value);
                    QVERIFY2(q.exec(), qPrintable(sqlite_error(q)));
                }
            } else {
                exec_all(store, {s("CREATE TABLE tb_fav (id INTEGER, parent_id INTEGER, is_folder INTEGER, title TEXT, "
                                   "url TEXT, pos INTEGER)")});
                QVERIFY(q.prepare(s("INSERT INTO tb_fav VALUES (?, ?, ?, ?, ?, 0)")));
                for (const QVariantList& row : {QVariantList{1, 0, 1, s("夹") + raw, QVariant()},
                                                QVariantList{2, 1, 0, raw, s("https://t.example/")}}) {
                    for (const QVariant& value : row)
                        q.addBindValue(value);
                    QVERIFY2(q.exec(), qPrintable(sqlite_error(q)));
                }
            }
            store.close();
        }
        QSqlDatabase::removeDatabase(s("names"));
        const QList<BookmarkItem> items = firefox ? _read_firefox(path) : _read_se360(path);
        QCOMPARE(items.size(), 1);
        // A title of which nothing is left after cleaning is treated like a missing one: the
        // address takes its place.
        QCOMPARE(items.at(0).title, stored.isEmpty() ? s("https://t.example/") : stored);
        QCOMPARE(items.at(0).folder, s("夹") + stored);
        QCOMPARE(items.at(0).path.last(), s("夹") + stored);
    }

    void se360_browser_merges_sources()
    {
        QTemporaryDir root;
        const QString profile = root.filePath(s("AppData/360se6/User Data/Default"));
        QDir().mkpath(profile);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(s("QSQLITE"), s("merge"));
            db.setDatabaseName(profile + s("/360sefav.dat"));
            QVERIFY(db.open());
            exec_all(db, {s("CREATE TABLE tb_fav (id INTEGER, parent_id INTEGER, is_folder INTEGER, title TEXT, "
                            "url TEXT, pos INTEGER)"),
                          s("INSERT INTO tb_fav VALUES (2, 0, 0, '来自数据库', 'https://same.example/', 0)")});
            db.close();
        }
        QSqlDatabase::removeDatabase(s("merge"));
        test::write_file(profile + s("/Bookmarks"),
                         R"({"roots": {"b": {"type": "folder", "name": "栏", "children": [
                            {"type": "url", "name": "来自文件", "url": "https:\/\/same.example\/"},
                            {"type": "url", "name": "only", "url": "https:\/\/only.example\/"}]}}})");
        QDir().mkpath(profile + s("/Sub"));
        test::write_file(profile + s("/Sub/360sefav.dat"), "damaged"); // passed over silently
        DetectionEnv env;
        // Stands in for the environment, so the search finds the profile below root and no real
        // one. The lambda refers to root, which must outlive env.
        env.variable = [&](const QString& name) -> std::optional<QString> {
            if (name == QLatin1String("APPDATA"))
                return root.filePath(s("AppData"));
            return std::nullopt;
        };
        // No path is given, so the stores are searched for through env. Both sources hold
        // same.example; it is kept once, with the title from the database, and the file adds only
        // its other link.
        const QList<BookmarkItem> items = read_bookmarks(Browser{s("360se"), s("360"), s("360se"), {}, {}}, env);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).title, s("来自数据库"));
        QCOMPARE(items.at(1).url, s("https://only.example/"));
    }

    void read_bookmarks_by_kind()
    {
        QTemporaryDir dir;
        test::write_file(dir.filePath(s("Bookmarks")), CHROMIUM_BOOKMARKS);
        QCOMPARE(read_bookmarks(Browser{s("chrome"), s("C"), s("chromium"), {}, dir.filePath(s("Bookmarks"))}).size(), 4);
        // No path, a missing file and an unknown kind all give an empty list, the last even though
        // the file itself is readable. A file that exists but is damaged still throws, so the
        // caller can tell the two apart.
        QCOMPARE(read_bookmarks(Browser{s("chrome"), s("C"), s("chromium"), {}, QString()}).size(), 0);
        QCOMPARE(read_bookmarks(Browser{s("chrome"), s("C"), s("chromium"), {}, dir.filePath(s("gone"))}).size(), 0);
        QCOMPARE(read_bookmarks(Browser{s("x"), s("X"), s("other"), {}, dir.filePath(s("Bookmarks"))}).size(), 0);
        test::write_file(dir.filePath(s("Broken")), "{");
        QVERIFY_THROWS_EXCEPTION(ReadError,
                                 read_bookmarks(Browser{s("chrome"), s("C"), s("chromium"), {}, dir.filePath(s("Broken"))}));
    }
};

QTEST_GUILESS_MAIN(TestBrowserStores)
#include "test_browser_stores.moc"
