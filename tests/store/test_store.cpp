// Categories, category passwords, bookmarks and favourite slots.
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/export_rows.h"
#include "core/store/passwords.h"

#include "support/test_support.h"

#include <QSet>
#include <QSqlQuery>
#include <QTest>

using namespace linkory;
using test::TempDatabase;
using test::s;

namespace {

// Runs the action and turns the outcome into a string that QCOMPARE can show: the message of a
// UserError, or "<no error>" if nothing was thrown. An exception of an unrelated type passes
// through and fails the test.
QString user_error(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UserError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// Favourites named by letter: the fixture makes A, B, C, D favourites in slots 0 to 3.
struct FavoriteFixture {
    TempDatabase db;
    qint64 category = 0;
    QHash<QString, qint64> ids;

    // The letters of favorites become bookmarks and favourites, those of others bookmarks alone.
    // Adding without an index appends, so ABCD end up in slots 0 to 3. With both strings empty
    // just the category is made. A letter may occur once: a second one would replace the first id.
    explicit FavoriteFixture(const QString& favorites = QStringLiteral("ABCD"), const QString& others = QStringLiteral("XY"))
    {
        category = db->add_category(QStringLiteral("收藏"));
        for (const QChar letter : favorites + others) {
            ids.insert(QString(letter),
                       *db->add_bookmark(category, QString(letter), QStringLiteral("https://%1.example/").arg(letter)));
        }
        for (const QChar letter : favorites)
            db->add_favorite(ids.value(QString(letter)));
    }

    // An unknown letter gives 0, as QHash::value() does for a missing key.
    qint64 operator[](const char* letter) const { return ids.value(QString::fromUtf8(letter)); }

    // Writes the favourites back as letters in slot order, so a test can compare with "BCAD".
    // key() is the reverse lookup; an id the fixture does not know adds nothing to the string.
    QString order() const
    {
        QString out;
        const QList<qint64> favs = db.db->favorite_ids();
        for (qint64 id : favs)
            out += ids.key(id);
        return out;
    }

    // Slots must be exactly 0..n-1.
    bool compact() const
    {
        QSqlQuery q(db.db->connection());
        q.exec(QStringLiteral("SELECT slot FROM favorites ORDER BY slot"));
        // Counts along with the rows sorted by slot: 0, 2 fails on the second row as a gap, 0, 0
        // as a repeat. No favourites at all count as compact.
        int expected = 0;
        while (q.next()) {
            if (q.value(0).toInt() != expected++)
                return false;
        }
        return true;
    }
};

} // namespace

// Tests of Database and the password functions. Tests that store something start from a fresh
// TempDatabase, which already has one category, and so expect it at index 0 of the list. A
// function ending in _data fills the rows that Qt Test then feeds, one run per row, to the
// function named without the suffix.
class TestStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- passwords ----
    void password_hashes_are_salted()
    {
        // The same text is hashed twice on purpose. Salt and hash must differ between the two, and
        // each hash must verify with the salt made beside it. The trailing blank belongs to the
        // password.
        const auto [salt1, hash1] = hash_password(QStringLiteral("秘密 "));
        const auto [salt2, hash2] = hash_password(QStringLiteral("秘密 "));
        QCOMPARE(salt1.size(), 24);
        QCOMPARE(hash1.size(), 44);
        QVERIFY(salt1 != salt2);
        QVERIFY(hash1 != hash2);
        QVERIFY(verify_password(QStringLiteral("秘密 "), salt1, hash1));
        QVERIFY(verify_password(QStringLiteral("秘密 "), salt2, hash2));
        QVERIFY(!verify_password(QStringLiteral("秘密"), salt1, hash1)); // not trimmed
        QVERIFY(!verify_password(QStringLiteral("秘密 "), salt1, hash2));
    }

    // Each row damages one value and keeps the other from a real pair, so the refusal tests the
    // damaged one alone.
    void malformed_stored_values_never_verify_data()
    {
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("hash");
        const auto [salt, hash] = hash_password(QStringLiteral("pw"));
        QTest::newRow("empty salt") << QString() << hash;
        QTest::newRow("empty hash") << salt << QString();
        QTest::newRow("salt not base64") << QStringLiteral("!!!not-base64!!!") << hash;
        QTest::newRow("hash not base64") << salt << QStringLiteral("@@@@");
        // The cut removes the last two of 24 characters, and 22 is no multiple of four as padded
        // base64 needs.
        QTest::newRow("salt bad padding") << salt.left(22) << hash;
        QTest::newRow("salt non-latin") << QStringLiteral("盐盐盐盐") << hash;
        // 40 is a multiple of four, so this hash can still be read as base64 and is merely too
        // short.
        QTest::newRow("hash truncated") << salt << hash.left(40);
    }

    void malformed_stored_values_never_verify()
    {
        QFETCH(QString, salt);
        QFETCH(QString, hash);
        QVERIFY(!verify_password(QStringLiteral("pw"), salt, hash));
    }

    // ---- categories ----
    void add_category_checks_in_order_data()
    {
        // The first and third rows carry two faults, to pin down which check speaks first: empty
        // name, then duplicate, then missing password.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty name first") << QStringLiteral("  ") << 1 << QString() << QStringLiteral("分类名不能为空");
        QTest::newRow("duplicate trimmed") << QStringLiteral(" 工作 ") << 0 << QString()
                                           << QStringLiteral("分类「工作」已存在");
        QTest::newRow("duplicate before password") << QStringLiteral("工作") << 2 << QString()
                                                   << QStringLiteral("分类「工作」已存在");
        QTest::newRow("locked without password") << QStringLiteral("私密") << 1 << QString()
                                                 << QStringLiteral("加密分类/隐藏分类必须设置密码");
        QTest::newRow("hidden without password") << QStringLiteral("私密") << 2 << QString()
                                                 << QStringLiteral("加密分类/隐藏分类必须设置密码");
    }

    void add_category_checks_in_order()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QString, password);
        QFETCH(QString, message);
        TempDatabase db;
        db->add_category(QStringLiteral("工作"));
        const int before = static_cast<int>(db->list_categories().size());
        QCOMPARE(user_error([&] { db->add_category(name, kind, password); }), message);
        QCOMPARE(db->list_categories().size(), before);
    }

    void categories_are_stored_trimmed_and_sorted()
    {
        TempDatabase db;
        QSqlQuery q(db->connection());
        // The category a new file starts with would take part in the sorts; without it the first
        // one added gets 0.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM categories")));
        const qint64 first = db->add_category(QStringLiteral("  Work  "));
        QCOMPARE(db->get_category(first)->name, QStringLiteral("Work"));
        QCOMPARE(db->get_category(first)->sort, 0);
        const qint64 lower = db->add_category(QStringLiteral("work")); // case matters
        // Sets a gap by hand. The next sort is one above the largest, 10 + 1 = 11, and not the
        // number of rows, which would be 2.
        QVERIFY(q.exec(QStringLiteral("UPDATE categories SET sort = 10 WHERE id = %1").arg(lower)));
        const qint64 third = db->add_category(QStringLiteral("third"));
        QCOMPARE(db->get_category(third)->sort, 11);
        QVERIFY(db->category_by_name(QStringLiteral("work")).has_value());
        // Names are trimmed when stored but not when looked up.
        QVERIFY(!db->category_by_name(QStringLiteral(" work")).has_value());
        const auto rows = db->list_categories();
        QCOMPARE(rows.at(0).id, first);
        QCOMPARE(rows.at(1).id, lower);
        QCOMPARE(rows.at(2).id, third);
    }

    // check_category_password() goes by the stored password, whatever the kind: a normal category
    // that was given one verifies, one without refuses even the null string, and so does an id
    // that does not exist.
    void category_passwords()
    {
        TempDatabase db;
        const qint64 locked = db->add_category(QStringLiteral("锁"), KIND_LOCKED, QStringLiteral("123"));
        const qint64 normal_with_pw = db->add_category(QStringLiteral("普通"), KIND_NORMAL, QStringLiteral("abc"));
        const qint64 plain = db->add_category(QStringLiteral("无密码"));
        QVERIFY(db->check_category_password(locked, QStringLiteral("123")));
        QVERIFY(!db->check_category_password(locked, QStringLiteral("1234")));
        QVERIFY(db->check_category_password(normal_with_pw, QStringLiteral("abc")));
        QVERIFY(!db->check_category_password(plain, QString()));
        QVERIFY(!db->check_category_password(9999, QStringLiteral("123")));
        const auto row = db->get_category(locked);
        QCOMPARE(row->kind, KIND_LOCKED);
        QVERIFY(!row->pwd_hash.contains(QStringLiteral("123")));
    }

    void rename_category()
    {
        TempDatabase db;
        const qint64 a = db->add_category(QStringLiteral("A"));
        db->add_category(QStringLiteral("B"));
        QCOMPARE(user_error([&] { db->rename_category(a, QStringLiteral(" ")); }), QStringLiteral("分类名不能为空"));
        QCOMPARE(user_error([&] { db->rename_category(a, QStringLiteral(" B ")); }), QStringLiteral("分类「B」已存在"));
        // A category's own name is no duplicate of itself, so renaming it to the same text passes.
        QCOMPARE(user_error([&] { db->rename_category(a, QStringLiteral("A")); }), QStringLiteral("<no error>"));
        db->rename_category(a, QStringLiteral("  新名字 "));
        QCOMPARE(db->get_category(a)->name, QStringLiteral("新名字"));
        db->rename_category(4242, QStringLiteral("C")); // missing id: nothing happens
        QVERIFY(!db->category_by_name(QStringLiteral("C")));
    }

    // delete_category() answers false both for a category that still holds bookmarks and for one
    // that is gone already, as the last line shows.
    void delete_category_only_when_empty()
    {
        TempDatabase db;
        const qint64 cat = db->add_category(QStringLiteral("H"), KIND_HIDDEN, QStringLiteral("pw"));
        const qint64 mark = *db->add_bookmark(cat, QStringLiteral("t"), QStringLiteral("https://h.example/"));
        QVERIFY(!db->delete_category(cat)); // a hidden bookmark still counts
        QCOMPARE(db->list_categories().at(1).bookmark_count, 1);
        db->delete_bookmark(mark);
        QVERIFY(db->delete_category(cat));
        QVERIFY(!db->delete_category(cat));
    }

    // ---- bookmarks ----
    void add_bookmark_rules_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("stored_title");
        QTest::addColumn<QString>("stored_url");
        QTest::newRow("blank url") << QStringLiteral("t") << QStringLiteral("   ") << false << QString() << QString();
        // A title that is blank after trimming is replaced by the trimmed address.
        QTest::newRow("empty title") << QString() << QStringLiteral(" https://a.example/ ") << true
                                     << QStringLiteral("https://a.example/") << QStringLiteral("https://a.example/");
        QTest::newRow("blank title") << QStringLiteral("   ") << QStringLiteral("https://b.example/") << true << QString()
                                     << QStringLiteral("https://b.example/");
        QTest::newRow("trimmed title") << QStringLiteral("  百度  ") << QStringLiteral("https://baidu.com") << true
                                       << QStringLiteral("百度") << QStringLiteral("https://baidu.com");
    }

    void add_bookmark_rules()
    {
        QFETCH(QString, title);
        QFETCH(QString, url);
        QFETCH(bool, added);
        TempDatabase db;
        const qint64 cat = db->list_categories().at(0).id;
        const auto id = db->add_bookmark(cat, title, url);
        QCOMPARE(id.has_value(), added);
        // There is no id to look up, and reading the empty optional below would be undefined.
        if (!added)
            return;
        QFETCH(QString, stored_title);
        QFETCH(QString, stored_url);
        const auto row = db->get_bookmark(*id);
        QCOMPARE(row->title, stored_title);
        QCOMPARE(row->url, stored_url);
        QCOMPARE(row->hidden_flag, 0);
        // isNull() is stricter than isEmpty(): the column has to be NULL, not an empty text.
        QVERIFY(row->last_open_at.isNull());
    }

    void duplicates_and_sort_positions()
    {
        TempDatabase db;
        const qint64 a = db->add_category(QStringLiteral("A"));
        const qint64 b = db->add_category(QStringLiteral("B"));
        const qint64 first = *db->add_bookmark(a, QString(), QStringLiteral("https://x.example/"));
        // With false as the last argument an address that is stored anywhere is refused, here
        // although it sits in another category.
        QVERIFY(!db->add_bookmark(b, QString(), QStringLiteral("https://x.example/"), false));
        QVERIFY(db->add_bookmark(b, QString(), QStringLiteral("https://x.example"), false)); // no trailing slash
        // Addresses are compared as exact text: a missing slash or another case makes a new one.
        QVERIFY(db->add_bookmark(b, QString(), QStringLiteral("HTTPS://x.example/"), false));
        QVERIFY(db->url_exists(QStringLiteral("https://x.example/")));
        QVERIFY(!db->url_exists(QStringLiteral(" https://x.example/"))); // compared as passed
        const qint64 second = *db->add_bookmark(a, QString(), QStringLiteral("https://x.example/"));
        QCOMPARE(db->get_bookmark(first)->sort, 0);
        QCOMPARE(db->get_bookmark(second)->sort, 1);
        const qint64 third = *db->add_bookmark(a, QString(), QStringLiteral("https://3.example/"));
        // third had sort 2, the largest; with it gone the largest is 1 again and the next bookmark
        // gets 2.
        db->delete_bookmark(third);
        const qint64 again = *db->add_bookmark(a, QString(), QStringLiteral("https://4.example/"));
        QCOMPARE(db->get_bookmark(again)->sort, 2);
    }

    // Follows bookmark one through a hidden category, a move, an edit and an opening; the steps
    // build on each other, so their order counts.
    void list_move_update_touch()
    {
        TempDatabase db;
        const qint64 a = db->add_category(QStringLiteral("A"));
        const qint64 h = db->add_category(QStringLiteral("H"), KIND_HIDDEN, QStringLiteral("pw"));
        const qint64 one = *db->add_bookmark(h, QStringLiteral("1"), QStringLiteral("https://1.example/"));
        const qint64 two = *db->add_bookmark(h, QStringLiteral("2"), QStringLiteral("https://2.example/"));
        // true narrows the list to bookmarks whose hidden flag is set, and none has it yet.
        QVERIFY(db->list_bookmarks(h, true).isEmpty());
        db->set_hidden_flag(two, true);
        const auto visible = db->list_bookmarks(h, true);
        QCOMPARE(visible.size(), 1);
        QCOMPARE(visible.at(0).id, two);
        QVERIFY(db->add_favorite(one));
        const auto all = db->list_bookmarks(h);
        QCOMPARE(all.size(), 2);
        QVERIFY(all.at(0).is_favorite);
        QVERIFY(!all.at(1).is_favorite);

        db->add_bookmark(a, QString(), QStringLiteral("https://a.example/"));
        // Category A holds one bookmark with sort 0, so the moved one goes behind it with 1. Its
        // favourite slot is kept.
        db->move_bookmark(one, a);
        auto moved = db->get_bookmark(one);
        QCOMPARE(moved->category_id, a);
        QCOMPARE(moved->sort, 1);
        QCOMPARE(db->slot_of(one), std::optional<int>(0));

        db->update_bookmark(one, QStringLiteral("  新标题 "), QStringLiteral(" https://new.example/ "));
        QCOMPARE(db->get_bookmark(one)->title, QStringLiteral("新标题"));
        QCOMPARE(db->get_bookmark(one)->url, QStringLiteral("https://new.example/"));
        // A blank address drops the whole edit, the new title with it.
        db->update_bookmark(one, QStringLiteral("ignored"), QStringLiteral("  "));
        QCOMPARE(db->get_bookmark(one)->title, QStringLiteral("新标题"));

        db->touch_opened(one);
        QVERIFY(!db->get_bookmark(one)->last_open_at.isEmpty());
        // No category has this id. The failed move has to leave the bookmark where it was.
        QVERIFY_THROWS_EXCEPTION(DbError, db->move_bookmark(one, 9999));
        QCOMPARE(db->get_bookmark(one)->category_id, a);
    }

    void records_carry_the_columns()
    {
        TempDatabase db;
        const qint64 normal = db->add_category(s("普通"));
        const qint64 hidden = db->add_category(s("隐藏"), KIND_HIDDEN, s("pw"));
        const qint64 mark = *db->add_bookmark(hidden, s("标题"), s("https://例子.测试/"));
        db->add_favorite(mark);
        const std::optional<Category> plain = db->get_category(normal);
        const std::optional<Category> guarded = db->get_category(hidden);
        QVERIFY(plain && guarded);
        QCOMPARE(plain->name, s("普通"));
        // Null strings, not empty ones, tell that the category has no password.
        QVERIFY(plain->pwd_hash.isNull() && plain->pwd_salt.isNull());
        QCOMPARE(guarded->kind, KIND_HIDDEN);
        QVERIFY(!guarded->pwd_hash.isEmpty() && !guarded->pwd_salt.isEmpty());
        QVERIFY(guarded->sort > plain->sort);
        QCOMPARE(db->category_by_name(s("隐藏")), guarded);
        QVERIFY(!db->get_category(9999) && !db->category_by_name(s("无")));
        // The list adds the counts; the rest is the same record.
        const QList<Category> listed = db->list_categories();
        QCOMPARE(listed.size(), 3);
        // get_category() does not fill in bookmark_count, so the count is checked first and then
        // set to 0 before the whole records are compared.
        Category counted = listed.at(2);
        QCOMPARE(counted.bookmark_count, 1);
        counted.bookmark_count = 0;
        QCOMPARE(counted, *guarded);

        const std::optional<Bookmark> got = db->get_bookmark(mark);
        QVERIFY(got);
        QCOMPARE(got->url, s("https://例子.测试/"));
        QVERIFY(got->is_favorite && got->last_open_at.isNull() && !got->created_at.isEmpty());
        QCOMPARE(db->list_bookmarks(hidden), QList<Bookmark>{*got});
        QVERIFY(!db->get_bookmark(9999));
    }

    // Checks two readers against the lists. visit_bookmarks() must give the same fields as
    // list_bookmarks(), and visit_for_export() a fixed text, with characters such as & and < left
    // unescaped.
    void streaming_reads()
    {
        TempDatabase db;
        const qint64 first = db->list_categories().at(0).id;
        const qint64 hidden = db->add_category(s("隐藏"), KIND_HIDDEN, s("pw"));
        const qint64 a1 = *db->add_bookmark(first, s("中文 & <甲>"), s("https://a.example/?q=手机"));
        db->add_bookmark(first, s("乙"), s("https://b.example/"));
        db->add_bookmark(hidden, s("丙"), s("https://c.example/"));
        const qint64 shown = *db->add_bookmark(hidden, s("丁"), s("https://d.example/"));
        db->set_hidden_flag(shown, true);
        db->add_favorite(a1);
        db->touch_opened(a1);

        // Every bookmark once, as the lists give it.
        QHash<qint64, Bookmark> listed;
        for (const qint64 category : {first, hidden}) {
            for (const Bookmark& mark : db->list_bookmarks(category))
                listed.insert(mark.id, mark);
        }
        QSet<qint64> seen;
        // QVERIFY and QCOMPARE return from the lambda alone, so the visit goes on after a failure.
        // An id the lists do not have meets a default Bookmark and fails on its fields.
        db->visit_bookmarks([&](const IndexedBookmark& mark) {
            QVERIFY(!seen.contains(mark.id));
            seen.insert(mark.id);
            const Bookmark& same = listed.value(mark.id);
            QCOMPARE(mark.category_id, same.category_id);
            QCOMPARE(mark.title, same.title);
            QCOMPARE(mark.url, same.url);
            QCOMPARE(mark.shown_while_locked, same.shown_while_locked());
            QCOMPARE(mark.is_favorite, same.is_favorite);
            QCOMPARE(mark.last_open_at, same.last_open_at);
        });
        // No id came twice, so equal sizes mean that none was left out.
        QCOMPARE(seen.size(), listed.size());

        // The export's reader: the category list's order whatever the choices' order,
        // the stored UTF-8, and only what is committed.
        struct Collect final : ExportVisitor {
            // One string per folder, written as name:title=url;title=url;. so that order and ends
            // show in the comparison.
            QStringList out;
            bool dated = true;
            void folder(QByteArrayView name) override { out << QString::fromUtf8(name) + QLatin1Char(':'); }
            void entry(QByteArrayView title, QByteArrayView url, qint64 added, qint64) override
            {
                // Needs a folder() before it, since last() on an empty list is not allowed.
                out.last() += QString::fromUtf8(title) + QLatin1Char('=') + QString::fromUtf8(url) + QLatin1Char(';');
                dated = dated && added > 0;
            }
            void folder_end() override { out.last() += QLatin1Char('.'); }
        };
        // The choices are passed with the hidden category first, yet the default one leads. The
        // true beside hidden leaves out 丙, whose flag was not set, and 未提交 is missing because
        // pending is still open during the export.
        const QStringList expected{s("默认分类:中文 & <甲>=https://a.example/?q=手机;乙=https://b.example/;."),
                                   s("隐藏:丁=https://d.example/;.")};
        Database::Transaction pending(*db.db);
        db->add_bookmark(first, s("未提交"), s("https://pending.example/"));
        Collect collect;
        db->visit_for_export({{hidden, true}, {first, false}}, collect);
        QCOMPARE(collect.out, expected);
        QVERIFY(collect.dated);
    }

    // Checks just that the count grows on a write and stands still on reads; how much it grows is
    // left open.
    void change_count_moves_with_writes_only()
    {
        TempDatabase db;
        const qint64 before = db->change_count();
        db->list_categories();
        db->get_setting(s("columns"));
        QCOMPARE(db->change_count(), before);
        db->set_setting(s("columns"), 5);
        const qint64 after_setting = db->change_count();
        QVERIFY(after_setting > before);
        db->add_bookmark(db->list_categories().at(0).id, s("x"), s("https://x.example/"));
        QVERIFY(db->change_count() > after_setting);
    }

    // Ids go A, B, C, extra. A, B and extra share an address, so A stays and two rows go; the
    // address without the slash is another one. Favourite B leaves slot 1 empty, and C moves from
    // 2 to 1.
    void dedupe_keeps_smallest_id_and_compacts()
    {
        FavoriteFixture fx(QStringLiteral("ABC"), QString());
        Database& db = *fx.db;
        QSqlQuery q(db.connection());
        // Three rows with one address: the B favourite (slot 1) is a later copy.
        QVERIFY(q.exec(QStringLiteral("UPDATE bookmarks SET url = 'https://same.example/' WHERE id IN (%1, %2)")
                           .arg(fx["A"])
                           .arg(fx["B"])));
        const qint64 extra = *db.add_bookmark(fx.category, QString(), QStringLiteral("https://same.example/"));
        db.add_bookmark(fx.category, QString(), QStringLiteral("https://same.example"));
        QCOMPARE(db.dedupe_bookmarks(), 2);
        QVERIFY(db.get_bookmark(fx["A"]));
        QVERIFY(!db.get_bookmark(fx["B"]));
        QVERIFY(!db.get_bookmark(extra));
        QCOMPARE(fx.order(), QStringLiteral("AC"));
        QVERIFY(fx.compact());
        QCOMPARE(db.dedupe_bookmarks(), 0);
    }

    void deleting_a_favourite_bookmark_compacts()
    {
        FavoriteFixture fx(QStringLiteral("ABC"), QString());
        fx.db->delete_bookmark(fx["A"]);
        QCOMPARE(fx.order(), QStringLiteral("BC"));
        QVERIFY(fx.compact());
        fx.db->delete_bookmark(4242);
        QCOMPARE(fx.order(), QStringLiteral("BC"));
    }

    // ---- favourite slots ----
    void favorite_moves_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<int>("index"); // -100: no index
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("order");
        // index is the place in the list once the letter is taken out: A to 2 leaves BCD and gives
        // BCAD, D to 1 leaves ABC and gives ADBC.
        QTest::newRow("move A to 2") << s("move") << s("A") << 2 << true << s("BCAD");
        QTest::newRow("move D to 1") << s("move") << s("D") << 1 << true << s("ADBC");
        QTest::newRow("move B to 1") << s("move") << s("B") << 1 << true << s("ABCD");
        // 9 is past the four favourites but below the capacity of 14, so it means the end. 14
        // itself is refused.
        QTest::newRow("move A past end") << s("move") << s("A") << 9 << true << s("BCDA");
        QTest::newRow("move D past end") << s("move") << s("D") << 9 << true << s("ABCD");
        QTest::newRow("move A to capacity") << s("move") << s("A") << 14 << false << s("ABCD");
        QTest::newRow("move A to -1") << s("move") << s("A") << -1 << false << s("ABCD");
        QTest::newRow("move non-favourite") << s("move") << s("X") << 1 << false << s("ABCD");
        QTest::newRow("add X at 1") << s("add") << s("X") << 1 << true << s("AXBCD");
        QTest::newRow("add X") << s("add") << s("X") << -100 << true << s("ABCDX");
        // add_favorite() treats an index out of range more mildly than move_favorite(): 40 goes to
        // the end and -1 to the front, where the move returns false.
        QTest::newRow("add X at 40") << s("add") << s("X") << 40 << true << s("ABCDX");
        QTest::newRow("add X at -1") << s("add") << s("X") << -1 << true << s("XABCD");
        QTest::newRow("add B again") << s("add") << s("B") << -100 << true << s("ABCD");
        // Already a favourite, so it is moved: without B the list is ACD, and place 3 is its end.
        QTest::newRow("add B at 3 moves") << s("add") << s("B") << 3 << true << s("ACDB");
        QTest::newRow("remove B") << s("remove") << s("B") << 0 << true << s("ACD");
        QTest::newRow("remove X") << s("remove") << s("X") << 0 << false << s("ABCD");
    }

    void favorite_moves()
    {
        QFETCH(QString, operation);
        QFETCH(QString, letter);
        QFETCH(int, index);
        QFETCH(bool, result);
        QFETCH(QString, order);
        FavoriteFixture fx;
        bool got = false;
        if (operation == QLatin1String("move"))
            got = fx.db->move_favorite(fx[qPrintable(letter)], index);
        else if (operation == QLatin1String("add"))
            got = index == -100 ? fx.db->add_favorite(fx[qPrintable(letter)]) : fx.db->add_favorite(fx[qPrintable(letter)], index);
        else
            got = fx.db->remove_favorite(fx[qPrintable(letter)]);
        QCOMPARE(got, result);
        QCOMPARE(fx.order(), order);
        QVERIFY(fx.compact());
    }

    // The list has one entry per visible slot, filled or not: four favourites leave slots 4 to 13
    // without a value.
    void visible_favorites_has_capacity_entries()
    {
        FavoriteFixture fx;
        const auto visible = fx.db->visible_favorites();
        QCOMPARE(visible.size(), 14);
        QCOMPARE(visible.at(0)->id, fx["A"]);
        QCOMPARE(visible.at(0)->title, QStringLiteral("A"));
        QCOMPARE(visible.at(0)->url, QStringLiteral("https://A.example/"));
        QCOMPARE(visible.at(0)->category_id, fx.category);
        QCOMPARE(visible.at(3)->slot, 3);
        for (int i = 4; i < 14; ++i)
            QVERIFY(!visible.at(i).has_value());
    }

    // The columns setting sets how many favourites are shown and whether another may be added;
    // lowering it deletes none. One column shows 7, while 3 have room for at least the 20 added
    // here.
    void capacity_limits_but_never_deletes()
    {
        FavoriteFixture fx{QString(), QString()};
        QList<qint64> ids;
        for (int i = 0; i < 21; ++i)
            ids << *fx.db->add_bookmark(fx.category, QString(), QStringLiteral("https://%1.example/").arg(i));
        for (int i = 0; i < 14; ++i)
            QVERIFY(fx.db->add_favorite(ids.at(i)));
        QVERIFY(!fx.db->add_favorite(ids.at(14))); // full at 14
        fx.db->set_setting(QStringLiteral("columns"), 3);
        for (int i = 14; i < 20; ++i)
            QVERIFY(fx.db->add_favorite(ids.at(i)));
        fx.db->set_setting(QStringLiteral("columns"), 1);
        QCOMPARE(fx.db->favorite_ids().size(), 20);
        auto visible = fx.db->visible_favorites();
        QCOMPARE(visible.size(), 7);
        QCOMPARE(visible.at(6)->id, ids.at(6));
        // 20 are stored and 7 fit, so no further one is taken.
        QVERIFY(!fx.db->add_favorite(ids.at(20)));
        // Slots above 2 move down by one, which brings ids.at(7) from slot 7 to slot 6, the last
        // one shown.
        QVERIFY(fx.db->remove_favorite(ids.at(2)));
        visible = fx.db->visible_favorites();
        QCOMPARE(visible.at(6)->id, ids.at(7)); // the 8th comes into view
        QCOMPARE(fx.db->favorite_ids().size(), 19);
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
