// Equal stores show equally: where two computers put a category, a bookmark or a
// favourite into one place at once, every list of the store shows the two in
// the same order on every computer, and so do the panels, whatever order the
// rows have locally.
#include "core/store/category_entries.h"
#include "core/store/db.h"
#include "core/store/export_rows.h"
#include "core/store/link_checks.h"
#include "core/store/sync_store.h"
#include "core/store/tidy_store.h"
#include "ui/panels/bookmark_grid.h"
#include "ui/panels/category_bar.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"

#include "support/fake_platform.h"
#include "support/test_support.h"

#include <QMap>
#include <QSet>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>

using namespace linkory;
using test::TempDatabase;

namespace
{

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Every way the store lists categories, bookmarks and favourites, each list by
// its name, in the order it gives.
QMap<QString, QStringList> lists(Database& db)
{
    QMap<QString, QStringList> out;
    const QList<Category> categories = db.list_categories();
    QList<ExportChoice> choices;
    for (const Category& category : categories) {
        out[s("分类")] << category.name;
        choices.append({category.id, false});
        for (const Bookmark& mark : db.list_bookmarks(category.id))
            out[s("网址")] << mark.title;
        for (const BookmarkRow& row : db.list_bookmark_rows(category.id))
            out[s("格子")] << row.title;
    }
    for (const CategoryEntry& entry : list_category_entries(db))
        out[s("分类栏")] << entry.name;
    for (const CategoryEntry& entry : list_category_entries(db, 3))
        out[s("分类栏前三个")] << entry.name;
    for (const std::optional<Favorite>& favorite : db.visible_favorites()) {
        if (favorite)
            out[s("常用网址")] << favorite->title;
    }
    for (qint64 id : db.favorite_ids())
        out[s("常用编号")] << db.get_bookmark(id)->title;
    // The HTML export, the backup payload and the dead-link check's list.
    struct Collect final : ExportVisitor {
        QStringList* folders;
        QStringList* entries;
        void folder(QByteArrayView name) override { *folders << QString::fromUtf8(name); }
        void entry(QByteArrayView title, QByteArrayView, qint64, qint64) override
        {
            *entries << QString::fromUtf8(title);
        }
        void folder_end() override {}
    } collect;
    collect.folders = &out[s("导出分类")];
    collect.entries = &out[s("导出网址")];
    db.visit_for_export(choices, collect);
    const Payload payload = db.export_data();
    for (const auto& category : payload["categories"])
        out[s("备份分类")] << QString::fromStdString(category["name"].get<std::string>());
    for (const auto& mark : payload["bookmarks"])
        out[s("备份网址")] << QString::fromStdString(mark["title"].get<std::string>());
    // The tidying tools list bookmarks as the panels do.
    QList<TidyBookmark> tidy;
    visit_tidy_bookmarks(db.path(), tidy_access(db, [](qint64) { return true; }),
                         [&tidy](const TidyBookmark& row) {
                             tidy.append(row);
                             return true;
                         });
    std::stable_sort(tidy.begin(), tidy.end(),
                     [](const TidyBookmark& x, const TidyBookmark& y) { return x.listed_before(y); });
    for (const TidyBookmark& row : tidy)
        out[s("整理")] << row.title;
    for (const LinkTarget& target : link_targets(db, [](qint64, int) { return CategoryAccess::everything; }))
        out[s("检查")] << target.title;
    return out;
}

QStringList everything_shown(Database& db)
{
    QStringList out;
    const QMap<QString, QStringList> all = lists(db);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        out << it.key() + s("：") + it->join(s("、"));
    return out;
}

// What the panels show: the favourites panel's tiles after its two fixed ones,
// the category bar, and each category's bookmark grid.
QStringList panels_show(Database& db)
{
    QStringList out;
    PanelA favourites(db);
    favourites.reload();
    const QList<std::optional<SlotEntry>>& slots = favourites.slots();
    for (qsizetype i = PINNED_FAVORITES().size(); i < slots.size(); ++i)
        out << s("常用格 ") + (slots.at(i) ? slots.at(i)->title : QString());
    PanelB categories(db);
    for (const CategoryEntry& entry : categories.category_bar()->all_entries()) {
        out << s("分类栏 ") + entry.name;
        categories.show_category(entry.id);
        for (const BookmarkRow& row : categories.grid()->rows())
            out << s("  网址格 ") + row.title;
    }
    return out;
}

void sync_both_ways(Database& a, Database& b)
{
    for (int round = 0; round < 2; ++round) {
        merge_into_store(a, read_sync_state(b), true);
        merge_into_store(b, read_sync_state(a), true);
    }
}

qint64 category_named(Database& db, const QString& name)
{
    const auto row = db.category_by_name(name);
    if (!row)
        qFatal("no such category");
    return row->id;
}

qint64 bookmark_titled(Database& db, const QString& title)
{
    for (const Category& category : db.list_categories()) {
        for (const Bookmark& mark : db.list_bookmarks(category.id)) {
            if (mark.title == title)
                return mark.id;
        }
    }
    qFatal("no such bookmark");
}

QStringList titles(Database& db, qint64 category)
{
    QStringList out;
    for (const Bookmark& mark : db.list_bookmarks(category))
        out << mark.title;
    return out;
}

QStringList favourite_titles(Database& db)
{
    QStringList out;
    for (qint64 id : db.favorite_ids())
        out << db.get_bookmark(id)->title;
    return out;
}

QStringList category_names(Database& db)
{
    QStringList out;
    for (const Category& category : db.list_categories())
        out << category.name;
    return out;
}

} // namespace

class TestSyncOrder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two computers, equal after a first synchronisation, each add a category, a
    // bookmark at the end of the same category and pin a favourite into the same
    // slot; after synchronising both ways they show everything alike. Here each
    // computer's own rows have the smaller row ids, so row order would differ.
    void two_computers_putting_things_into_one_place_show_alike()
    {
        test::FakePlatform platform;
        TempDatabase a, b;
        for (const char* title : {"一", "二"}) {
            const qint64 home = category_named(*a, s("默认分类"));
            a->add_favorite(*a->add_bookmark(home, s(title), s("https://%1.example/").arg(s(title))));
        }
        sync_both_ways(*a, *b);
        QCOMPARE(everything_shown(*b), everything_shown(*a));
        // The two default categories joined into one of them.
        const qint64 home_a = category_named(*a, s("默认分类"));
        const qint64 home_b = category_named(*b, s("默认分类"));

        a->add_category(s("甲的分类"));
        b->add_category(s("乙的分类"));
        a->add_favorite(*a->add_bookmark(home_a, s("甲"), s("https://jia.example/")), 1);
        b->add_favorite(*b->add_bookmark(home_b, s("乙"), s("https://yi.example/")), 1);
        sync_both_ways(*a, *b);

        const QStringList shown = everything_shown(*a);
        QCOMPARE(everything_shown(*b), shown);
        const QStringList panels = panels_show(*a);
        QCOMPARE(panels_show(*b), panels);
        QVERIFY2(panels.contains(s("常用格 甲")) && panels.contains(s("  网址格 乙")),
                 qPrintable(panels.join(s("；"))));
        // Both stayed, in one of the two orders, behind what was there before them.
        const QStringList marks = titles(*a, home_a);
        QCOMPARE(marks.size(), 4);
        QCOMPARE(marks.mid(0, 2), (QStringList{s("一"), s("二")}));
        QVERIFY2(marks.mid(2) == (QStringList{s("甲"), s("乙")}) ||
                     marks.mid(2) == (QStringList{s("乙"), s("甲")}),
                 qPrintable(marks.join(s(","))));
        const QStringList favourites = favourite_titles(*a);
        QCOMPARE(favourites.size(), 4);
        QCOMPARE(favourites.first(), s("一"));
        QCOMPARE(favourites.last(), s("二"));
        QCOMPARE(category_names(*a).size(), 3);

        // What either computer does next starts from that same order.
        a->add_bookmark(home_a, s("丙"), s("https://bing.example/"));
        b->add_favorite(bookmark_titled(*b, s("一")), 2);
        b->add_category(s("丁的分类"));
        sync_both_ways(*a, *b);
        QCOMPARE(everything_shown(*b), everything_shown(*a));
        QCOMPARE(titles(*a, home_a).last(), s("丙"));
        QCOMPARE(category_names(*a).last(), s("丁的分类"));
        QCOMPARE(favourite_titles(*a).at(2), s("一"));
        QCOMPARE(favourite_titles(*a).mid(0, 2), favourites.mid(1, 2));
        // The slots are whole again on the computer that moved a favourite, and
        // its numbering came over.
        QSqlQuery q(a->connection());
        QVERIFY(q.exec(s("SELECT group_concat(slot) FROM (SELECT slot FROM favorites ORDER BY slot)")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), s("0,1,2,3"));
    }

    // Rows that share a place are ordered by their synchronised ids in every
    // list, whichever way their row ids run.
    void shared_places_go_by_what_every_computer_knows_data()
    {
        QTest::addColumn<QStringList>("uids");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ids against the rows")
            << QStringList{s("c"), s("a"), s("b")} << QStringList{s("二"), s("三"), s("一")};
        QTest::newRow("ids along the rows")
            << QStringList{s("a"), s("b"), s("c")} << QStringList{s("一"), s("二"), s("三")};
    }

    void shared_places_go_by_what_every_computer_knows()
    {
        QFETCH(QStringList, uids);
        QFETCH(QStringList, expected);
        TempDatabase db;
        const qint64 home = category_named(*db, s("默认分类"));
        const QStringList names{s("一"), s("二"), s("三")};
        for (qsizetype i = 0; i < names.size(); ++i) {
            const qint64 category = db->add_category(names.at(i));
            const qint64 mark = *db->add_bookmark(home, names.at(i), s("https://%1.example/").arg(i));
            db->add_bookmark(category, names.at(i), s("https://c%1.example/").arg(i));
            db->add_favorite(mark);
            const QString uid = uids.at(i).repeated(32);
            QSqlQuery q(db->connection());
            for (const auto& [table, id] :
                 {std::pair{"categories", category}, std::pair{"bookmarks", mark}}) {
                QVERIFY(q.prepare(s("UPDATE %1 SET sort = 7, uid = ? WHERE id = ?").arg(s(table))));
                q.addBindValue(uid);
                q.addBindValue(id);
                QVERIFY(q.exec());
            }
            QVERIFY(q.prepare(s("UPDATE favorites SET uid = ? WHERE bookmark_id = ?")));
            q.addBindValue(uid);
            q.addBindValue(mark);
            QVERIFY(q.exec());
        }
        // All in one slot, as two computers' pins meet (pinning again would first number them).
        QVERIFY(QSqlQuery(db->connection()).exec(s("UPDATE favorites SET slot = 0")));
        // Row ids run 一, 二, 三 in every table; every list follows the expected order.
        // The default category (sort 0) and its bookmarks come first in each.
        const QMap<QString, QStringList> all = lists(*db);
        QCOMPARE(all.size(), 13);
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            QStringList seen = *it;
            seen.removeAll(s("默认分类"));
            // The category bar's first read holds the first three: the default and two more.
            const QStringList want = it.key() == s("分类栏前三个") ? expected.mid(0, 2) : expected;
            QVERIFY2(seen.mid(0, 3) == want, qPrintable(it.key() + s("：") + it->join(s("、"))));
        }
    }
};

QTEST_MAIN(TestSyncOrder)
#include "test_sync_order.moc"
