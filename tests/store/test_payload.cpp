// The backup payload: export, and restore by merging or replacing.
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/store/db.h"

#include "support/test_support.h"
#include "test_payload_data.h"

#include <QSqlQuery>
#include <QTest>

using namespace linkory;
using test::TempDatabase;
using json = nlohmann::ordered_json;

namespace {

json parse(const char* text) { return json::parse(text); }

// Because json is ordered_json, the keys come out in the order they were inserted, so comparing
// this list pins the order of an exported object's fields as well as their names.
QStringList keys_of(const json& object)
{
    QStringList keys;
    for (const auto& item : object.items())
        keys << QString::fromStdString(item.key());
    return keys;
}

QStringList urls(Database& db)
{
    QStringList out;
    QSqlQuery q(db.connection());
    q.exec(QStringLiteral("SELECT url FROM bookmarks ORDER BY id"));
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// Resolves favourites to addresses, since ids in the store need not match those from before a
// restore. The result of get_bookmark is dereferenced unchecked, so each favourite must point to
// an existing bookmark.
QStringList favorite_urls(Database& db)
{
    QStringList out;
    for (qint64 id : db.favorite_ids())
        out << db.get_bookmark(id)->url;
    return out;
}

// Takes the first listed category, which is the default one as long as no added category sorts
// ahead of it. The list must not be empty.
qint64 default_category(Database& db) { return db.list_categories().at(0).id; }

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not run as a test;
// it is called for its rows when the slot named without that ending runs, which then reads one row
// at a time with QFETCH. Each test builds its own TempDatabase and the class has no fields, so the
// tests need no order among themselves.
class TestPayload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A new store already holds one category. Its password fields are exported as JSON null rather
    // than left out, so the key list is complete even without a password.
    void export_of_new_database()
    {
        TempDatabase db;
        const json payload = db->export_data();
        QCOMPARE(keys_of(payload), test::strings({"app", "version", "exported_at", "columns", "categories", "bookmarks", "favorites"}));
        QCOMPARE_JSON(payload["app"], json("Linkory"));
        QCOMPARE_JSON(payload["version"], json(1));
        QCOMPARE_JSON(payload["columns"], json(2));
        QVERIFY(payload["categories"].size() == 1);
        const json& category = payload["categories"][0];
        QCOMPARE(keys_of(category), test::strings({"id", "name", "kind", "pwd_hash", "pwd_salt", "sort"}));
        QCOMPARE_JSON(category["name"], json("默认分类"));
        QVERIFY(category["pwd_hash"].is_null());
        QVERIFY(category["pwd_salt"].is_null());
        QVERIFY(payload["bookmarks"].empty());
        QVERIFY(payload["favorites"].empty());
    }

    // Stores a, b and dup, where dup repeats the address of a, and makes favourites of them in the
    // order b, dup, a. The restore keeps the first a.example it meets, so dup goes together with
    // its favourite entry, and the favourites come back as b, a.
    void export_then_clearing_import_round_trips()
    {
        TempDatabase db;
        const qint64 locked = db->add_category(QStringLiteral("私密"), KIND_LOCKED, QStringLiteral("pw"));
        const qint64 cat = default_category(*db);
        const qint64 a = *db->add_bookmark(cat, QStringLiteral("甲"), QStringLiteral("https://a.example/"));
        const qint64 b = *db->add_bookmark(locked, QStringLiteral("乙"), QStringLiteral("https://b.example/"));
        const qint64 dup = *db->add_bookmark(locked, QStringLiteral("重复"), QStringLiteral("https://a.example/"));
        db->set_hidden_flag(b, true);
        db->add_favorite(b);
        db->add_favorite(dup);
        db->add_favorite(a);
        // The payload has to be taken before the import, since clearing removes the rows it was
        // made from.
        const json payload = db->export_data();
        QCOMPARE(keys_of(payload["bookmarks"][0]), test::strings({"id", "category_id", "title", "url", "hidden_flag", "sort"}));
        QCOMPARE(keys_of(payload["favorites"][0]), test::strings({"bookmark_id", "slot"}));

        const ImportStats stats = db->import_data(payload, true);
        // Both categories count, the default one included: after clearing there is no stored
        // category left for it to match by name.
        QCOMPARE(stats.categories, 2);
        QCOMPARE(stats.bookmarks, 2);
        QCOMPARE(stats.skipped, 1);   // the second copy of a.example
        QCOMPARE(stats.favorites, 2); // its favourite entry is dropped
        QCOMPARE(urls(*db), test::strings({"https://a.example/", "https://b.example/"}));
        QCOMPARE(favorite_urls(*db), test::strings({"https://b.example/", "https://a.example/"}));
        const auto restored = db->category_by_name(QStringLiteral("私密"));
        // A restored category gets a new id, so the one kept from before the import is stale and
        // the lookup goes by name. The password still opens it because the payload carries its
        // hash and salt.
        QVERIFY(restored->id != locked);
        QCOMPARE(restored->kind, KIND_LOCKED);
        QVERIFY(db->check_category_password(restored->id, QStringLiteral("pw")));
        const auto rows = db->list_bookmarks(restored->id);
        QCOMPARE(rows.at(0).hidden_flag, 1);
        QCOMPARE(rows.at(0).title, QStringLiteral("乙"));
    }

    // An older store may hold script addresses: it keeps them, but a restore
    // (from a file or the cloud) takes none in, and says how many it left out.
    void script_addresses_never_enter_and_old_ones_stay()
    {
        TempDatabase source;
        const qint64 cat = source->add_category(QStringLiteral("旧"));
        source->add_bookmark(cat, QString(), QStringLiteral("https://ok.example/"));
        // Beyond the plain first address, the list covers other schemes, a leading space, a tab
        // inside the scheme name and upper case, which a simple prefix comparison would miss.
        for (const char* url : {"javascript:alert(1)", " vbscript:x", "java\tscript:y", "DATA:text/html,z"}) {
            QVERIFY_THROWS_EXCEPTION(UserError, source->add_bookmark(cat, QString(), QString::fromUtf8(url)));
            // add_bookmark refuses these addresses, so the rows are written with SQL. Their sort
            // of 9 puts them behind the accepted bookmark, whose id is read with first() below.
            QSqlQuery(source->connection())
                .exec(QStringLiteral("INSERT INTO bookmarks(category_id, title, url, hidden_flag, sort, created_at) "
                                     "VALUES(%1, 't', '%2', 0, 9, '')")
                          .arg(cat)
                          .arg(QString::fromUtf8(url)));
        }
        const qint64 ok = source->list_bookmarks(cat).first().id;
        QVERIFY_THROWS_EXCEPTION(UserError, source->update_bookmark(ok, QStringLiteral("t"), QStringLiteral("javascript:1")));
        QCOMPARE(source->get_bookmark(ok)->url, QStringLiteral("https://ok.example/"));
        QCOMPARE(source->list_bookmarks(cat).size(), 5); // nothing deleted

        TempDatabase db;
        // Without a second argument the import merges. The five exported bookmarks split into one
        // taken and four counted under scripts.
        const ImportStats stats = db->import_data(source->export_data());
        QCOMPARE(stats.bookmarks, 1);
        QCOMPARE(stats.scripts, 4);
        QVERIFY(db->url_exists(QStringLiteral("https://ok.example/")));
        QVERIFY(!db->url_exists(QStringLiteral("javascript:alert(1)")));
    }

    // The second merge finds everything stored already: the categories by name, the bookmark by
    // its address and the favourite through that bookmark. Whole exports are compared too, because
    // the counts alone would not show a changed sort or slot.
    void merging_the_same_payload_twice_adds_nothing()
    {
        TempDatabase source;
        const qint64 cat = source->add_category(QStringLiteral("工具"));
        const qint64 id = *source->add_bookmark(cat, QString(), QStringLiteral("https://tool.example/"));
        source->add_favorite(id);
        const json payload = source->export_data();

        TempDatabase db;
        const ImportStats first = db->import_data(payload);
        QCOMPARE(first.categories, 1); // "默认分类" matched by name, not counted
        QCOMPARE(first.bookmarks, 1);
        QCOMPARE(first.favorites, 1);
        const json before = db->export_data();
        const ImportStats second = db->import_data(payload);
        QCOMPARE(second.categories, 0);
        QCOMPARE(second.bookmarks, 0);
        QCOMPARE(second.favorites, 0);
        QCOMPARE(second.skipped, 1);
        json after = db->export_data();
        // The time stamp may differ between two exports of the same data, so it is made equal
        // before comparing.
        after["exported_at"] = before["exported_at"];
        QCOMPARE_JSON(after, before);
    }

    // A merge never changes a stored category: a protected one from the payload
    // meets a stored protected one of its name, but beside a normal one it comes
    // in as a category of its own.
    void merge_cases_data()
    {
        QTest::addColumn<bool>("stored_has_password");
        QTest::addColumn<int>("kind_after");
        QTest::addColumn<QString>("password_after"); // empty: none
        QTest::addColumn<QString>("restored");       // the category that takes the payload's password, if new
        QTest::newRow("normal stays normal, the payload's comes beside it")
            << false << KIND_NORMAL << QString() << QStringLiteral("共享（恢复）");
        QTest::newRow("own password stays") << true << KIND_HIDDEN << QStringLiteral("own") << QString();
    }

    // The payload holds the default category and 共享, locked under "payload". Where the stored 共享
    // is normal, a new 共享（恢复） is added: 1 counted, 3 listed. Where the stored one has its own
    // password, the two meet by name and nothing is added: 0 counted, 2 listed.
    void merge_cases()
    {
        QFETCH(bool, stored_has_password);
        QFETCH(int, kind_after);
        QFETCH(QString, password_after);
        QFETCH(QString, restored);
        TempDatabase source;
        source->add_category(QStringLiteral("共享"), KIND_LOCKED, QStringLiteral("payload"));
        const json payload = source->export_data();

        TempDatabase db;
        const qint64 stored = stored_has_password
                                  ? db->add_category(QStringLiteral("共享"), KIND_HIDDEN, QStringLiteral("own"))
                                  : db->add_category(QStringLiteral("共享"));
        const ImportStats stats = db->import_data(payload);
        QCOMPARE(stats.categories, restored.isEmpty() ? 0 : 1);
        QCOMPARE(db->list_categories().size(), restored.isEmpty() ? 2 : 3);
        QCOMPARE(db->get_category(stored)->kind, kind_after);
        QVERIFY(!db->check_category_password(stored, QStringLiteral("payload")));
        if (!password_after.isEmpty())
            QVERIFY(db->check_category_password(stored, password_after));
        else
            QVERIFY(db->get_category(stored)->pwd_hash.isNull());
        if (!restored.isEmpty()) {
            const auto row = db->category_by_name(restored);
            QVERIFY(row);
            QCOMPARE(row->kind, KIND_LOCKED);
            QVERIFY(db->check_category_password(row->id, QStringLiteral("payload")));
            // The same payload again finds its own category and adds nothing.
            QCOMPARE(db->import_data(payload).categories, 0);
            QCOMPARE(db->list_categories().size(), 3);
        }
    }

    // Of the five payload bookmarks, 1 is stored already and 3 repeats the address of 2 once that
    // is trimmed, which makes skipped 2. Bookmark 4 names category 99, which the payload lacks,
    // and 5 has a blank address; both are left out without counting as skipped. That leaves
    // bookmark 2, and of the three favourites the one pointing to it.
    void repeated_and_existing_urls_are_skipped()
    {
        TempDatabase db;
        db->add_bookmark(default_category(*db), QString(), QStringLiteral("https://have.example/"));
        const json payload = parse(REPEATED_URLS_PAYLOAD);
        const ImportStats stats = db->import_data(payload);
        QCOMPARE(stats.bookmarks, 1);
        QCOMPARE(stats.skipped, 2);
        QCOMPARE(stats.favorites, 1);
        QCOMPARE(urls(*db), test::strings({"https://have.example/", "https://new.example/"}));
        const auto row = db->get_bookmark(db->favorite_ids().at(0));
        // The payload gives an empty title, so the trimmed address takes its place.
        QCOMPARE(row->title, QStringLiteral("https://new.example/"));
    }

    // The stored favourites hold slots 0, 1 and 2, and the payload brings R at 0 and S at 1. On an
    // equal slot the stored one goes first, which gives E0, R, E1, S, E2.
    void restored_favourites_interleave_with_stored_ones()
    {
        TempDatabase db;
        const qint64 cat = default_category(*db);
        for (const char* name : {"E0", "E1", "E2"}) {
            db->add_favorite(*db->add_bookmark(cat, QString(), QStringLiteral("https://%1/").arg(QLatin1String(name))));
        }
        const json payload = parse(RESTORED_FAVORITES_PAYLOAD);
        db->import_data(payload);
        QCOMPARE(favorite_urls(*db), test::strings({"https://E0/", "https://R/", "https://E1/", "https://S/", "https://E2/"}));
        QSqlQuery q(db->connection());
        // The merged slots are numbered anew from 0, without gaps or repeats. The inner query
        // sorts the rows so that they are joined in slot order.
        q.exec(QStringLiteral("SELECT group_concat(slot) FROM (SELECT slot FROM favorites ORDER BY slot)"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("0,1,2,3,4"));
    }

    // Of these values just the JSON integer 3 is taken. The 7, the text "3" and the fraction 3.0
    // leave the 2 of a new store, as does a missing field, and none of them makes the import fail.
    void columns_from_payload_data()
    {
        QTest::addColumn<QByteArray>("columns");
        QTest::addColumn<int>("expected");
        QTest::newRow("integer 3") << QByteArray(R"("columns": 3,)") << 3;
        QTest::newRow("integer 7") << QByteArray(R"("columns": 7,)") << 2;
        QTest::newRow("text 3") << QByteArray(R"("columns": "3",)") << 2;
        QTest::newRow("fraction 3.0") << QByteArray(R"("columns": 3.0,)") << 2;
        QTest::newRow("absent") << QByteArray() << 2;
    }

    void columns_from_payload()
    {
        QFETCH(QByteArray, columns);
        QFETCH(int, expected);
        TempDatabase db;
        // Each row's text brings its own trailing comma, so the empty row still yields valid JSON.
        db->import_data(json::parse("{" + columns.toStdString() + R"( "categories": []})"));
        QCOMPARE(db->columns(), expected);
    }

    // Clearing with nothing to restore must not leave the store without a category: the default
    // one is there afterwards, though not counted as restored. A null bookmark list is taken as an
    // empty one.
    void clearing_import_without_categories_leaves_default()
    {
        TempDatabase db;
        db->add_bookmark(db->add_category(QStringLiteral("旧")), QString(), QStringLiteral("https://old.example/"));
        const ImportStats stats = db->import_data(parse(R"({"categories": [], "bookmarks": null})"), true);
        QCOMPARE(stats.categories, 0);
        const auto categories = db->list_categories();
        QCOMPARE(categories.size(), 1);
        QCOMPARE(categories.at(0).name, QStringLiteral("默认分类"));
        QVERIFY(urls(*db).isEmpty());
    }

    // Read through the sort: restored categories keep the order of their sorts
    // (ties in payload order) around fixed ones at -3, 0, 3 and 10.
    void whole_number_fields_data()
    {
        // The fixed categories fill places 0 to 3 before "C" is inserted, so its place shows the
        // range its sort fell in. The 5 lies between 3 and 10, giving place 3. The -2.5 becomes
        // -2, between -3 and 0, giving place 1; rounding down to -3 would tie with m3 and give 0.
        // Null, false, empty text and an empty array read as 0, and true as 1.
        QTest::addColumn<QByteArray>("sort");
        QTest::addColumn<int>("expected"); // the place of "C" among the five; -999: the import fails
        QTest::newRow("integer") << QByteArray("5") << 3;
        QTest::newRow("fraction cut toward zero") << QByteArray("2.9") << 2;
        QTest::newRow("negative fraction") << QByteArray("-2.5") << 1;
        QTest::newRow("whole-number text") << QByteArray(R"(" 12 ")") << 4;
        QTest::newRow("null") << QByteArray("null") << 1;
        QTest::newRow("false") << QByteArray("false") << 1;
        QTest::newRow("true") << QByteArray("true") << 2;
        QTest::newRow("empty text") << QByteArray(R"("")") << 1;
        QTest::newRow("empty array") << QByteArray("[]") << 1;
        QTest::newRow("letters") << QByteArray(R"("abc")") << -999;
        QTest::newRow("fraction text") << QByteArray(R"("1.5")") << -999;
        QTest::newRow("object") << QByteArray(R"({"a": 1})") << -999;
        QTest::newRow("array") << QByteArray("[1]") << -999;
    }

    void whole_number_fields()
    {
        QFETCH(QByteArray, sort);
        QFETCH(int, expected);
        TempDatabase db;
        const json payload = json::parse(R"({"categories": [{"id": 1, "name": "C", "sort": )" + sort.toStdString() +
                                         R"(}, {"id": 2, "name": "m3", "sort": -3}, {"id": 3, "name": "z0", "sort": 0},)"
                                         R"({"id": 4, "name": "p3", "sort": 3}, {"id": 5, "name": "p10", "sort": 10}]})");
        if (expected == -999) {
            // A sort that cannot be read as a whole number refuses the import as a whole, so "C"
            // must not turn up with some fallback sort.
            QVERIFY_THROWS_EXCEPTION(UserError, db->import_data(payload, true));
            QVERIFY(!db->category_by_name(QStringLiteral("C")));
            return;
        }
        // Clearing also drops the default category, leaving just the payload's five names to
        // compare.
        db->import_data(payload, true);
        QStringList names;
        for (const Category& row : db->list_categories())
            names << row.name;
        QStringList fixed = test::strings({"m3", "z0", "p3", "p10"});
        // A tie with z0 (sort 0) keeps the payload's order: C came first.
        fixed.insert(expected, QStringLiteral("C"));
        QCOMPARE(names, fixed);
    }

    // Elements that are skipped anyway (empty name or address, an address already
    // stored, a favourite of a skipped bookmark) are not judged by their other fields.
    void skipped_elements_are_not_validated()
    {
        TempDatabase db;
        const qint64 cat = db->add_category(QStringLiteral("旧"));
        db->add_bookmark(cat, QString(), QStringLiteral("https://old.example/"));
        // The unreadable fields sit on elements that drop out first: category "abc" has a blank
        // name, bookmark 1 a stored address, bookmark "?" an empty address, and the favourite with
        // slot "z" refers to bookmark 1. Names and addresses must therefore be checked before the
        // other fields are converted, or the whole merge would fail. The empty address does not
        // count as skipped, hence 1.
        const json payload = json::parse(
            R"({"categories": [{"id": "abc", "name": "  "}, {"id": 1, "name": "新"}],)"
            R"("bookmarks": [{"id": 1, "category_id": 1, "url": "https://old.example/", "sort": "x1"},)"
            R"({"id": "?", "category_id": 1, "url": "", "hidden_flag": "y"},)"
            R"({"id": 2, "category_id": 1, "url": "https://new.example/"}],)"
            R"("favorites": [{"bookmark_id": 1, "slot": "z"}, {"bookmark_id": 2, "slot": 0}]})");
        const ImportStats stats = db->import_data(payload, false, true);
        QCOMPARE(stats.categories, 1);
        QCOMPARE(stats.bookmarks, 1);
        QCOMPARE(stats.skipped, 1);
        QCOMPARE(stats.favorites, 1);
        QVERIFY(db->url_exists(QStringLiteral("https://new.example/")));
    }

    void failing_import_leaves_old_data_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("letters as id, clearing") << true
            << QByteArray(LETTERS_AS_ID_PAYLOAD);
        QTest::newRow("letters as id, merging") << false
            << QByteArray(LETTERS_AS_ID_PAYLOAD);
        QTest::newRow("element not an object") << true << QByteArray(R"({"categories": [1]})");
        QTest::newRow("url not text") << true
            << QByteArray(R"({"categories": [{"id": 1, "name": "N"}], "bookmarks": [{"id": 1, "category_id": 1, "url": 5}]})");
        QTest::newRow("name not text") << true << QByteArray(R"({"categories": [{"id": 1, "name": ["N"]}]})");
        QTest::newRow("categories not a list") << true << QByteArray(R"({"categories": "x"})");
    }

    void failing_import_leaves_old_data()
    {
        QFETCH(bool, clear);
        QFETCH(QByteArray, payload);
        TempDatabase db;
        const qint64 cat = db->add_category(QStringLiteral("旧"), KIND_LOCKED, QStringLiteral("pw"));
        const qint64 id = *db->add_bookmark(cat, QString(), QStringLiteral("https://old.example/"));
        db->add_favorite(id);
        db->set_setting(QStringLiteral("columns"), 1);
        json before = db->export_data();
        QVERIFY_THROWS_EXCEPTION(UserError, db->import_data(json::parse(payload.toStdString()), clear));
        json after = db->export_data();
        after["exported_at"] = before["exported_at"];
        QCOMPARE_JSON(after, before);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it to supply
// its meta-object. The guiless main creates a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPayload)
#include "test_payload.moc"
