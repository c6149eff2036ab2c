// Finding bookmarks by typing: the pinyin table, matching, ranking and the
// access rules of locked and hidden categories.
#include "core/search/pinyin.h"
#include "core/search/search_index.h"
#include "core/shell/config.h"
#include "core/store/db.h"

#include "support/test_support.h"

#include <QSet>
#include <QTest>

using namespace linkory;
using test::s;

namespace {

QStringList titles(const QList<SearchHit>& hits)
{
    QStringList out;
    for (const SearchHit& hit : hits)
        out << hit.title;
    return out;
}

const auto ALL_OPEN = [](qint64) { return true; };

// A small collection of Latin, Chinese and mixed titles in the first category.
struct Collection {
    test::TempDatabase db;
    qint64 category = 0;
    Collection()
    {
        category = db->list_categories().first().id;
        for (const auto& [title, url] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"百度一下", "https://www.baidu.com/"},
                 {"GitHub", "https://github.com/"},
                 {"QQ邮箱", "https://mail.qq.com/"},
                 {"中国银行", "https://www.boc.cn/"},
                 {"长城宽带", "https://www.gwbn.net.cn/"},
                 {"绿色软件", "https://lvse.example/"},
                 {"Example Domain", "https://example.com/docs"},
                 {"哔哩哔哩 (゜-゜)つロ", "https://www.bilibili.com/"},
             }) {
            db->add_bookmark(category, s(title), s(url), true);
        }
    }
};

} // namespace

class TestSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readings_from_the_table_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<QStringList>("readings");
        QTest::newRow("百") << s("百") << QStringList{s("bai")};
        QTest::newRow("行, polyphonic") << s("行") << QStringList{s("xing"), s("hang"), s("heng")};
        QTest::newRow("长, polyphonic") << s("长") << QStringList{s("zhang"), s("chang")};
        QTest::newRow("绿, ü as v") << s("绿") << QStringList{s("lv"), s("lu")};
        QTest::newRow("extension A") << s("㐀") << QStringList{s("qiu")};
        QTest::newRow("Latin letter") << s("a") << QStringList{};
        QTest::newRow("kana") << s("つ") << QStringList{};
    }

    void readings_from_the_table()
    {
        QFETCH(QString, character);
        QFETCH(QStringList, readings);
        QCOMPARE(pinyin::readings_of(character.toUcs4().first()), readings);
    }

    void queries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected"); // as a set
        QTest::newRow("Chinese") << s("百度") << QStringList{s("百度一下")};
        QTest::newRow("initials") << s("bd") << QStringList{s("百度一下")};
        QTest::newRow("full pinyin") << s("baidu") << QStringList{s("百度一下")};
        QTest::newRow("pinyin across a word") << s("duyi") << QStringList{s("百度一下")};
        QTest::newRow("upper case") << s("GITHUB") << QStringList{s("GitHub")};
        QTest::newRow("two words") << s("git hub") << QStringList{s("GitHub")};
        QTest::newRow("two words, one missing") << s("git lab") << QStringList{};
        QTest::newRow("mixed") << s("qq邮箱") << QStringList{s("QQ邮箱")};
        QTest::newRow("mixed pinyin") << s("qqyouxiang") << QStringList{s("QQ邮箱")};
        QTest::newRow("mixed initials") << s("qqyx") << QStringList{s("QQ邮箱")};
        QTest::newRow("polyphonic second reading") << s("yinhang") << QStringList{s("中国银行")};
        QTest::newRow("polyphonic initials") << s("zgyh") << QStringList{s("中国银行")};
        QTest::newRow("polyphonic first reading") << s("changcheng") << QStringList{s("长城宽带")};
        QTest::newRow("ü as v") << s("lvse") << QStringList{s("绿色软件")};
        QTest::newRow("address") << s("boc.cn") << QStringList{s("中国银行")};
        QTest::newRow("address path") << s("/docs") << QStringList{s("Example Domain")};
        QTest::newRow("no match") << s("zzzz") << QStringList{};
        QTest::newRow("blank query") << s("   ") << QStringList{};
        QTest::newRow("symbols in title") << s("つロ") << QStringList{s("哔哩哔哩 (゜-゜)つロ")};
        QTest::newRow("pinyin with symbols between") << s("bilibili") << QStringList{s("哔哩哔哩 (゜-゜)つロ")};
    }

    void queries()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        Collection data;
        SearchIndex index(*data.db);
        index.build();
        const QStringList found = titles(index.search(query, ALL_OPEN));
        QCOMPARE(QSet<QString>(found.begin(), found.end()), QSet<QString>(expected.begin(), expected.end()));
    }

    void marks_show_what_matched()
    {
        Collection data;
        SearchIndex index(*data.db);
        index.build();
        const auto marks = [&index](const char* query) { return index.search(s(query), ALL_OPEN).first().title_marks; };
        QCOMPARE(marks("度一"), (QList<std::pair<int, int>>{{1, 2}}));
        QCOMPARE(marks("bd"), (QList<std::pair<int, int>>{{0, 2}}));
        QCOMPARE(marks("yinhang"), (QList<std::pair<int, int>>{{2, 2}}));
        QCOMPARE(marks("boc.cn"), (QList<std::pair<int, int>>{}));
    }

    void ranking()
    {
        test::TempDatabase db;
        const qint64 category = db->list_categories().first().id;
        const auto add = [&](const char* title) { return *db->add_bookmark(category, s(title), s("https://x.example/"), true); };
        add("我的百度网盘");                 // inner match
        const qint64 opened = add("百度地图");  // prefix, opened recently
        add("百度翻译");                     // prefix
        const qint64 favorite = add("常用 百度"); // inner, but a favourite
        add("bd 工具");                      // literal prefix
        db->touch_opened(opened);
        QVERIFY(db->add_favorite(favorite));
        SearchIndex index(*db);
        index.build();
        const QStringList order = titles(index.search(s("bd"), ALL_OPEN));
        QCOMPARE(order.size(), 5);
        // Prefixes first (the opened one before the others), then the favourite, then the rest.
        QCOMPARE(order.at(0), s("百度地图"));
        QVERIFY(QSet<QString>({order.at(1), order.at(2)}) == QSet<QString>({s("百度翻译"), s("bd 工具")}));
        QCOMPARE(order.at(3), s("常用 百度"));
        QCOMPARE(order.at(4), s("我的百度网盘"));
    }

    // Title matches of every kind before matches by the address alone; within
    // each, those from the title's start first, in the order added.
    void ranking_by_kind_of_match_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("initials before an address containing them")
            << s("cq") << test::strings({"长青藤英语", "重庆大学", "重庆晚报", "CQ Tools", "我的重庆", "Chongqing Map"});
        QTest::newRow("full pinyin inside a title before the address")
            << s("yinyue") << test::strings({"音乐台", "网易云音乐", "Radio"});
        QTest::newRow("characters") << s("重庆") << test::strings({"重庆大学", "重庆晚报", "我的重庆"});
        QTest::newRow("address only") << s("163.com") << test::strings({"网易云音乐"});
    }

    void ranking_by_kind_of_match()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, order);
        test::TempDatabase db;
        const qint64 category = db->list_categories().first().id;
        for (const auto& [title, url] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"长青藤英语", "https://www.ivy.example/"},
                 {"Chongqing Map", "https://map.example/cq"},
                 {"重庆大学", "https://www.cqu.edu.cn/"},
                 {"Radio", "https://yinyue.example/"},
                 {"网易云音乐", "https://music.163.com/"},
                 {"重庆晚报", "https://www.cqwb.com.cn/"},
                 {"我的重庆", "https://cq.example/"},
                 {"CQ Tools", "https://tools.example/"},
                 {"音乐台", "https://yinyuetai.example/"},
             }) {
            db->add_bookmark(category, s(title), s(url), true);
        }
        SearchIndex index(*db);
        index.build();
        const QList<SearchHit> hits = index.search(query, ALL_OPEN);
        QCOMPARE(titles(hits), order);
        // A title found by its pinyin is marked, also where the address holds the word.
        for (const SearchHit& hit : hits) {
            if (hit.title == s("重庆大学"))
                QCOMPARE(hit.title_marks, (QList<std::pair<int, int>>{{0, 2}}));
        }
    }

    // Among many titles that start alike the one that is the query comes first, by
    // its characters, full pinyin or initials; then titles that start with it, then
    // those with a word starting with it, then the rest.
    void exact_title_first_then_prefix_word_start_rest_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("first");
        QTest::newRow("characters") << s("百度") << test::strings({"百度"});
        QTest::newRow("full pinyin") << s("baidu") << test::strings({"百度"});
        QTest::newRow("initials") << s("bd") << test::strings({"百度"});
        QTest::newRow("upper case") << s("BaiDu") << test::strings({"百度"});
        QTest::newRow("Latin: whole, prefix, word start, inside, address")
            << s("hub") << test::strings({"Hub", "Hub Tools", "my-hub notes", "GitHub", "Xhubx", "Radio"});
        QTest::newRow("two words, the whole title")
            << s("hub tools") << test::strings({"Hub Tools"});
        QTest::newRow("pinyin from inside a syllable last among titles")
            << s("aidu") << test::strings({"爱读书", "百度 第1号"});
    }

    void exact_title_first_then_prefix_word_start_rest()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, first);
        test::TempDatabase db;
        const qint64 category = db->list_categories().first().id;
        for (int i = 1; i <= 60; ++i)
            db->add_bookmark(category, s("百度 第%1号").arg(i), s("https://n%1.example/").arg(i), true);
        for (const char* title : {"百度つ", "我的百度", "Xhubx", "my-hub notes", "GitHub", "Hub Tools", "爱读书", "百度", "Hub"})
            db->add_bookmark(category, s(title), s("https://t.example/"), true);
        db->add_bookmark(category, s("Radio"), s("https://hub.example/"), true);
        SearchIndex index(*db);
        index.build();
        const QStringList found = titles(index.search(query, ALL_OPEN, 100, nullptr));
        QCOMPARE(found.mid(0, first.size()), first);
    }

    // Initials are the first letters of consecutive characters from a word start,
    // never letters picked here and there.
    void initials_are_consecutive_from_a_word_start_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("consecutive") << s("bjdx") << test::strings({"北京大学"});
        QTest::newRow("inside the title") << s("dx") << test::strings({"北京大学"});
        QTest::newRow("scattered") << s("bd") << QStringList{};
        QTest::newRow("scattered over a blank") << s("bx") << QStringList{};
        QTest::newRow("Latin letters mid-word are no initials") << s("itzn") << QStringList{};
        QTest::newRow("Latin word, then initials") << s("gitzn") << test::strings({"Git指南"});
    }

    void initials_are_consecutive_from_a_word_start()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        test::TempDatabase db;
        const qint64 category = db->list_categories().first().id;
        for (const char* title : {"北京大学", "Git指南"})
            db->add_bookmark(category, s(title), s("https://t.example/"), true);
        SearchIndex index(*db);
        index.build();
        QCOMPARE(titles(index.search(query, ALL_OPEN)), expected);
    }

    void more_than_a_page_is_counted_and_reachable()
    {
        test::TempDatabase db;
        const qint64 category = db->list_categories().first().id;
        for (int i = 0; i < 60; ++i)
            db->add_bookmark(category, s("音乐 %1").arg(i), s("https://m%1.example/").arg(i), true);
        db->add_bookmark(category, s("网易云音乐"), s("https://music.163.com/"), true);
        SearchIndex index(*db);
        index.build();
        int total = 0;
        QList<SearchHit> page = index.search(s("yinyue"), ALL_OPEN, SearchIndex::MAX_RESULTS, &total);
        QCOMPARE(total, 61);
        QCOMPARE(page.size(), SearchIndex::MAX_RESULTS);
        QVERIFY(!titles(page).contains(s("网易云音乐")));
        page = index.search(s("yinyue"), ALL_OPEN, 2 * SearchIndex::MAX_RESULTS, &total);
        QCOMPARE(total, 61);
        QCOMPARE(page.size(), 61);
        QCOMPARE(page.last().title, s("网易云音乐"));
    }

    void at_most_fifty()
    {
        test::TempDatabase db;
        const qint64 category = db->list_categories().first().id;
        for (int i = 0; i < 80; ++i)
            db->add_bookmark(category, s("站点 %1").arg(i), s("https://site%1.example/").arg(i), true);
        SearchIndex index(*db);
        index.build();
        QCOMPARE(index.search(s("zhandian"), ALL_OPEN).size(), SearchIndex::MAX_RESULTS);
    }

    // Whatever is typed or stored, a keystroke looks through bounded text: the
    // query's first words and characters, a title's and an address's beginning.
    void hostile_queries_and_titles_are_bounded()
    {
        test::TempDatabase db;
        const qint64 category = db->list_categories().first().id;
        db->add_bookmark(category, s("abcdef 站点"), s("https://a.example/"), true);
        const QString far = QString(SearchIndex::MATCHED_TITLE_CHARS, QLatin1Char('x')) + s("needle 百度");
        db->add_bookmark(category, far, s("https://b.example/") + QString(SearchIndex::MATCHED_URL_CHARS, QLatin1Char('u')) +
                                             s("hidden"), true);
        SearchIndex index(*db);
        index.build();
        // 5,000 one-letter words: only the first few count, a repeated word once.
        QString many;
        for (int i = 0; i < 5000; ++i)
            many += QChar(u'a' + i % 26) + QLatin1Char(' ');
        QCOMPARE(titles(index.search(many, ALL_OPEN)), QStringList{s("abcdef 站点")});
        QCOMPARE(titles(index.search(s("c c c c c c c c c d"), ALL_OPEN)), QStringList{s("abcdef 站点")});
        // A long query is cut to its first characters.
        QCOMPARE(titles(index.search(s("abcdef") + QString(10000, QLatin1Char(' ')) + s("zzz"), ALL_OPEN)),
                 QStringList{s("abcdef 站点")});
        QVERIFY(index.search(QString(SearchIndex::MAX_QUERY_CHARS - 1, QLatin1Char('q')) + s("needle"), ALL_OPEN).isEmpty());
        // Beyond the matched part of a title or an address, nothing is found.
        QVERIFY(index.search(s("needle"), ALL_OPEN).isEmpty());
        QVERIFY(index.search(s("baidu"), ALL_OPEN).isEmpty());
        QVERIFY(index.search(s("uhidden"), ALL_OPEN).isEmpty());
        QCOMPARE(index.search(s("xxxx"), ALL_OPEN).size(), 1); // the title itself is still there
    }

    void locked_and_hidden_categories_leak_nothing()
    {
        test::TempDatabase db;
        const qint64 locked = db->add_category(s("银行"), KIND_LOCKED, s("pw123456"));
        const qint64 hidden = db->add_category(s("私密"), KIND_HIDDEN, s("pw123456"));
        db->add_bookmark(locked, s("网银 secret"), s("https://bank.example/"), true);
        const qint64 always = *db->add_bookmark(hidden, s("公开 secret"), s("https://open.example/"), true);
        db->set_hidden_flag(always, true);
        db->add_bookmark(hidden, s("私人 secret"), s("https://private.example/"), true);
        SearchIndex index(*db);
        index.build();

        QSet<qint64> open;
        const auto unlocked = [&open](qint64 id) { return open.contains(id); };
        QCOMPARE(titles(index.search(s("secret"), unlocked)), QStringList{s("公开 secret")});
        QVERIFY(index.search(s("bank.example"), unlocked).isEmpty());
        QVERIFY(index.search(s("wangyin"), unlocked).isEmpty());

        open.insert(locked);
        open.insert(hidden);
        const QStringList all = titles(index.search(s("secret"), unlocked));
        QCOMPARE(QSet<QString>(all.begin(), all.end()),
                 QSet<QString>({s("网银 secret"), s("公开 secret"), s("私人 secret")}));
        QCOMPARE(index.search(s("wangyin"), unlocked).first().category_name, s("银行"));
    }

    void refresh_follows_changes()
    {
        Collection data;
        SearchIndex index(*data.db);
        index.refresh();
        QVERIFY(index.search(s("xinlang"), ALL_OPEN).isEmpty());
        const qint64 id = *data.db->add_bookmark(data.category, s("新浪"), s("https://sina.com.cn/"), true);
        index.refresh();
        QCOMPARE(titles(index.search(s("xinlang"), ALL_OPEN)), QStringList{s("新浪")});
        data.db->delete_bookmark(id);
        index.refresh();
        QVERIFY(index.search(s("xinlang"), ALL_OPEN).isEmpty());
        const int size = index.size();
        index.refresh(); // nothing changed: nothing rebuilt, same content
        QCOMPARE(index.size(), size);
    }
};

QTEST_GUILESS_MAIN(TestSearch)
#include "test_search.moc"
