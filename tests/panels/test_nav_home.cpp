// The built-in navigation page: its sites and tiles, its web search through the
// tiles' launch path, the most opened row under the access rule, and its scaling.
#include "core/shell/config.h"
#include "core/store/db.h"
#include "core/store/most_opened.h"
#include "ui/nav/nav_home.h"
#include "ui/nav/nav_sites.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/search/search_panel.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"

#include "support/fake_platform.h"
#include "support/test_support.h"

#include <QApplication>
#include <QBoxLayout>
#include <QScreen>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTest>

using namespace linkory;
using test::s;

namespace {

// Lists a menu's entries in their order, with "-" for a separator, so that one compare checks the
// wording, the order and the grouping together.
QStringList action_texts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? s("-") : action->text());
    return texts;
}

QStringList section_titles(const NavTiles& tiles)
{
    QStringList titles;
    for (const NavTiles::Section& section : tiles.sections())
        titles << section.title;
    return titles;
}

// Reads the most opened row back as tile names. An empty list can mean that there is no page, that
// the page has no sections, or that its first section is some other group. A test expecting an
// empty row therefore has to check separately that the page exists.
QStringList most_opened_names(const PanelB& panel)
{
    QStringList names;
    if (!panel.nav_home || panel.nav_home->tiles()->sections().isEmpty())
        return names;
    const NavTiles::Section& first = panel.nav_home->tiles()->sections().first();
    if (first.title != NavHome::MOST_OPENED_TITLE)
        return names;
    for (const NavTiles::Tile& tile : first.tiles)
        names << tile.name;
    return names;
}

// Writes the opening time straight into the bookmark's row, so a test can pick the times and
// doesn't depend on the clock. The fixed-width, year-first form sorts the same as text and as
// time.
void set_opened(Database& db, qint64 bookmark_id, const char* when)
{
    QSqlQuery query(db.connection());
    query.prepare(s("UPDATE bookmarks SET last_open_at = ? WHERE id = ?"));
    query.addBindValue(s(when));
    query.addBindValue(bookmark_id);
    QVERIFY(query.exec());
}

// The point is in the tiles widget's own coordinates, which is what the mouse calls on that widget
// take.
QPoint centre(const NavTiles& tiles, int section, int tile) { return tiles.tile_rect(section, tile).center(); }

// What the fake platform was asked to start, program first.
QStringList launched(const test::FakePlatform& fake)
{
    // Programs and arguments go into one flat list. Comparing it with a single command line
    // therefore also fails when something was launched twice.
    QStringList got;
    for (const auto& [program, arguments] : fake.launched) {
        got << QString::fromStdString(program);
        for (const std::string& argument : arguments)
            got << QString::fromStdString(argument);
    }
    return got;
}

} // namespace

// Qt Test runs the private slots as tests, apart from cleanup and the slot ending in _data, which
// supplies the rows for the test of the same name. The tests drive real widgets through mouse, key
// and context menu events. They read results from signals, from the fake platform's record or from
// the tiles' own geometry. Those that need bookmarks or settings make their own temporary
// database, so no stored data passes from one test to the next.
class TestNavHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test and each data row, also when one has failed. The menu handler is global
    // and captures a test's local variables by reference, so it must not outlive that test.
    void cleanup() { modal::set_menu_handler({}); }

    void sites_file_and_its_rules()
    {
        const QList<NavSite>& sites = builtin_nav_sites();
        // A lower bound, so sites can be added without touching the test; the message shows the
        // actual count.
        QVERIFY2(sites.size() >= 40, qPrintable(QString::number(sites.size())));
        QSet<QString> addresses;
        QStringList groups;
        for (const NavSite& site : sites) {
            QVERIFY2(site.url.startsWith(s("https://")), qPrintable(site.url));
            QVERIFY2(!addresses.contains(site.url), qPrintable(site.url));
            addresses.insert(site.url);
            // A new group starts where the name differs from the last one. With 新闻, 视频, 新闻 the
            // third site differs from 视频 but 新闻 is already listed, so the check fails: the group
            // has been split.
            if (groups.isEmpty() || groups.last() != site.group) {
                QVERIFY2(!groups.contains(site.group), qPrintable(site.group + s(" is not kept together")));
                groups << site.group;
            }
        }
        for (const char* group : {"新闻", "视频", "购物", "社区", "工具", "学习"})
            QVERIFY2(groups.contains(s(group)), group);

        // Notes, blank lines, short lines and addresses that are no web address stay out.
        const QList<NavSite> parsed = parse_nav_sites(
            s("# 注释\n\n组\t名\thttps://a.example/\n组\t少一列\n组\t脚本\tjavascript:alert(1)\n"
              "组\t文件\tfile:///etc/passwd\n 组2 \t 名2 \t http://b.example/ \r\n\t无组\thttps://c.example/\n"));
        // Two lines survive: the first https one and the 组2 one. The rest drop out for a missing
        // field, a javascript or file address, or an empty group. The second survivor also shows
        // that blanks and the "\r" around fields are trimmed, and that http is accepted beside
        // https.
        QCOMPARE(parsed.size(), 2);
        QCOMPARE(parsed.at(1).group, s("组2"));
        QCOMPARE(parsed.at(1).name, s("名2"));
        QCOMPARE(parsed.at(1).url, s("http://b.example/"));
    }

    void tiles_open_and_offer_their_menu()
    {
        NavHome home;
        home.resize(720, 600);
        home.show();
        // The clicks below aim at tile rectangles, so the window has to be on screen and laid out
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        NavTiles* tiles = home.tiles();
        // Collapses runs of equal group names into one title each, which matches the sections
        // because the list keeps a group's sites together.
        QStringList expected_groups;
        for (const NavSite& site : builtin_nav_sites()) {
            if (expected_groups.isEmpty() || expected_groups.last() != site.group)
                expected_groups << site.group;
        }
        QCOMPARE(section_titles(*tiles), expected_groups); // no most opened row without bookmarks
        const NavTiles::Tile first = tiles->sections().at(0).tiles.at(0);
        QCOMPARE(first.name, builtin_nav_sites().first().name);
        // A built-in site is not a bookmark, so its tile carries no id, and the open signal below
        // passes on an empty one.
        QVERIFY(!first.bookmark_id);

        QSignalSpy opened(&home, &NavHome::open_requested);
        // Click and middle click open; a press let go over another tile opens nothing.
        QTest::mouseClick(tiles, Qt::LeftButton, {}, centre(*tiles, 0, 0));
        QTest::mouseClick(tiles, Qt::MiddleButton, {}, centre(*tiles, 1, 2));
        QTest::mousePress(tiles, Qt::LeftButton, {}, centre(*tiles, 0, 1));
        QTest::mouseRelease(tiles, Qt::LeftButton, {}, centre(*tiles, 0, 2));
        QTest::mouseClick(tiles, Qt::RightButton, {}, centre(*tiles, 0, 0));
        QTest::mouseClick(tiles, Qt::LeftButton, {}, tiles->heading_rect(1).center());
        // Five gestures were made: a left click, a middle click, a press dragged to another tile,
        // a right click and a click on a heading. The first two alone may emit the signal.
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.at(0).at(0).toString(), first.url);
        QVERIFY(!opened.at(0).at(1).value<std::optional<qint64>>());
        QCOMPARE(opened.at(1).at(0).toString(), tiles->sections().at(1).tiles.at(2).url);

        // Hover follows the pointer and leaves with it.
        QTest::mouseMove(tiles, centre(*tiles, 0, 1));
        // The move is handled in the event loop, so the check polls until the hover has changed.
        QTRY_VERIFY(tiles->hovered() && *tiles->hovered() == (NavTiles::Place{0, 1}));
        QTest::mouseMove(tiles, tiles->heading_rect(0).center());
        QTRY_VERIFY(!tiles->hovered());

        // The menu: open, add to a category, copy the address.
        const NavTiles::Tile target = tiles->sections().at(2).tiles.at(1);
        QStringList offered;
        QString choose;
        // Takes the place of showing the menu, which would otherwise wait for a user. It records
        // the entries and triggers the one named in choose; returning null stands for a menu
        // closed without a choice. Both variables are captured by reference, so the loop below can
        // change the choice without installing a new handler.
        modal::set_menu_handler([&offered, &choose](QMenu& menu) -> QAction* {
            offered = action_texts(menu);
            for (QAction* action : menu.actions()) {
                if (action->text() == choose) {
                    action->trigger();
                    return action;
                }
            }
            return nullptr;
        });
        QSignalSpy added(&home, &NavHome::add_requested);
        for (const char* entry : {"复制网址", "添加到分类…", "打开"}) {
            choose = s(entry);
            // The event is built by hand, with the position in the widget and on the screen.
            // sendEvent returns after the event has been handled, so offered can be compared right
            // away.
            QContextMenuEvent menu_event(QContextMenuEvent::Mouse, centre(*tiles, 2, 1), tiles->mapToGlobal(centre(*tiles, 2, 1)));
            QApplication::sendEvent(tiles, &menu_event);
            QCOMPARE(offered, test::strings({"打开", "添加到分类…", "复制网址"}));
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), target.url);
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().at(0).toString(), target.url);
        QCOMPARE(added.first().at(1).toString(), target.name);
        // Two from the clicks above and one from the menu's open entry; copying and adding must
        // not open anything.
        QCOMPARE(opened.size(), 3);
        QCOMPARE(opened.last().at(0).toString(), target.url);
        // No menu between the tiles.
        offered.clear();
        QContextMenuEvent between(QContextMenuEvent::Mouse, tiles->heading_rect(0).center(), QPoint());
        QApplication::sendEvent(tiles, &between);
        // The list was cleared first, so entries left from the loop above can't be mistaken for a
        // new menu.
        QVERIFY(offered.isEmpty());
    }

    void search_launches_like_a_tile_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("query");
        // The whole address expected as one argument, or empty where nothing may start. In the
        // first row the outer blanks go, the inner one becomes %20, and "&a=1#b+c/d" becomes
        // "%26a%3D1%23b%2Bc%2Fd", so none of it can end the query or start another parameter.
        QTest::addColumn<QString>("address");
        // The query's own "&", "#", "+" and "/" stay part of it.
        QTest::newRow("百度") << s("百度") << s("  墨檐 书签&a=1#b+c/d ")
                            << s("https://www.baidu.com/s?wd=%E5%A2%A8%E6%AA%90%20%E4%B9%A6%E7%AD%BE%26a%3D1%23b%2Bc%2Fd");
        QTest::newRow("必应") << s("必应") << s("天气 北京")
                            << s("https://cn.bing.com/search?q=%E5%A4%A9%E6%B0%94%20%E5%8C%97%E4%BA%AC");
        QTest::newRow("blanks only") << s("百度") << s(" \t ") << QString();
    }

    void search_launches_like_a_tile()
    {
        QFETCH(QString, engine);
        QFETCH(QString, query);
        QFETCH(QString, address);
        test::FakePlatform fake;
        test::TempDatabase db;
        PanelA favourites(*db);
        favourites.set_browsers({Browser{s("b"), s("Browser"), s("chromium"), s("/opt/google/chrome/chrome"), QString()}});
        // Picks the browser just set; its path is the program expected in the launch at the end.
        favourites.browser_box()->setCurrentIndex(1);
        PanelB panel(*db);
        // As the edge window wires them: what the category panel opens, the favourites panel launches.
        connect(&panel, &PanelB::open_url_requested, &favourites, &PanelA::open_url);
        panel.show();
        panel.show_category(-1);
        QVERIFY(panel.nav_home);
        QCOMPARE(panel.nav_page()->findChild<QStackedLayout*>()->currentWidget(), panel.nav_home);
        QVERIFY(!panel.nav_view);
#ifdef Q_OS_LINUX
        // Without an address the web engine is not even loaded.
        const QByteArray maps = test::read_file(s("/proc/self/maps"));
        // The maps file lists the libraries loaded into this process. Finding Qt6Widgets shows
        // that it was read and does name libraries, which gives the missing WebEngine its meaning.
        QVERIFY(maps.contains("Qt6Widgets") && !maps.contains("WebEngine"));
#endif
        QCOMPARE(panel.nav_home->engine_box()->itemText(0), s("百度")); // the default
        // The choice is kept for the next start.
        QComboBox* box = panel.nav_home->engine_box();
        const int chosen = box->findText(engine);
        QVERIFY(chosen >= 0);
        box->setCurrentIndex(chosen);
        // Setting the index from code doesn't emit activated, which Qt keeps for a user's choice,
        // so the test emits it itself.
        Q_EMIT box->activated(chosen);
        QCOMPARE(db->get_setting(s("nav_engine")), engine);
        // A second panel on the same database plays the next start: it shares nothing with the
        // first except what was stored.
        PanelB next(*db);
        next.show();
        QVERIFY(next.nav_home);
        QCOMPARE(next.nav_home->engine_box()->currentText(), engine);
        panel.nav_home->search_field()->setText(query);
        QTest::keyClick(panel.nav_home->search_field(), Qt::Key_Return);
        // Blanks alone must neither launch a program nor open an address. Any other query must
        // give exactly one launch, with the address whole in a single argument.
        if (address.isEmpty())
            QVERIFY(fake.launched.empty() && fake.opened.empty());
        else
            QCOMPARE(launched(fake), QStringList({s("/opt/google/chrome/chrome"), s("--new-window"), address}));
    }

    void most_opened_row_keeps_locked_categories_closed()
    {
        test::TempDatabase db;
        const qint64 normal = db->add_category(s("工作"));
        const qint64 locked = db->add_category(s("私密"), KIND_LOCKED, s("pw1234"));
        const qint64 hidden = db->add_category(s("隐藏"), KIND_HIDDEN, s("pw1234"));
        const qint64 a = *db->add_bookmark(normal, s("甲"), s("https://a.example/"));
        const qint64 b = *db->add_bookmark(normal, s("乙"), s("https://b.example/"));
        *db->add_bookmark(normal, s("从未打开"), s("https://never.example/"));
        const qint64 secret = *db->add_bookmark(locked, s("锁"), s("https://locked.example/"));
        const qint64 shown = *db->add_bookmark(hidden, s("可见"), s("https://shown.example/"));
        const qint64 unseen = *db->add_bookmark(hidden, s("不可见"), s("https://unseen.example/"));
        // Both bookmarks lie in the hidden category, but the flag lets this one appear while the
        // category is closed. The other has no flag and shows what happens without it.
        db->set_hidden_flag(shown, true);
        // From newest to oldest: 不可见, 锁, 乙, 甲, 可见. The times are set in another order and 乙 is
        // newer than 甲 though added later, so neither the order of writing nor the row order
        // matches the expected list throughout.
        set_opened(*db, a, "2026-01-01 10:00:00");
        set_opened(*db, secret, "2026-01-03 10:00:00");
        set_opened(*db, unseen, "2026-01-04 10:00:00");
        set_opened(*db, b, "2026-01-02 10:00:00");
        set_opened(*db, shown, "2026-01-01 09:00:00");

        PanelB panel(*db);
        panel.show();
        // There with the panel's first show, not after the delay the web view waits for.
        QVERIFY(panel.nav_home);
        QCOMPARE(panel.nav_page()->findChild<QStackedLayout*>()->currentWidget(), panel.nav_home);
        // The two newest are missing because their categories are closed, and 从未打开 because it has
        // no opening time.
        QCOMPARE(most_opened_names(panel), test::strings({"乙", "甲", "可见"}));
        // Asking for the page again must leave the row as it was, with nothing doubled.
        panel.show_category(-1);
        QCOMPARE(most_opened_names(panel), test::strings({"乙", "甲", "可见"}));
        const NavTiles::Tile tile = panel.nav_home->tiles()->sections().first().tiles.first();
        QCOMPARE(tile.bookmark_id, std::optional<qint64>(b)); // it opens as the bookmark, and is counted
        QCOMPARE(tile.url, s("https://b.example/"));

        // While open, the locked and hidden categories' bookmarks join in their order.
        panel.unlocks().unlock(locked);
        panel.unlocks().unlock(hidden);
        panel.reload();
        QCOMPARE(most_opened_names(panel), test::strings({"不可见", "锁", "乙", "甲", "可见"}));
        panel.unlocks().lock(locked);
        panel.reload();
        // Locking one category takes out its own bookmark alone; the hidden category is still
        // open, so 不可见 stays first.
        QCOMPARE(most_opened_names(panel), test::strings({"不可见", "乙", "甲", "可见"}));

        // The limit counts the shown ones only.
        const QList<BookmarkRow> two = most_opened_bookmarks(*db, {}, 2);
        QCOMPARE(two.size(), 2);
        QCOMPARE(two.at(0).id, b);
        QCOMPARE(two.at(1).id, a);

        // With no bookmark opened, no row.
        test::TempDatabase fresh;
        PanelB empty(*fresh);
        empty.show();
        empty.show_category(-1);
        QVERIFY(empty.nav_home);
        QVERIFY(most_opened_names(empty).isEmpty());
        // The empty name list above would also fit a page without sections. This shows that the
        // built-in groups are there and simply start at the top.
        QCOMPARE(empty.nav_home->tiles()->sections().first().title, builtin_nav_sites().first().group);
        QVERIFY(!empty.nav_home->fallback_note_shown());
    }

    // Registered three times: at 100 %, 150 % and 200 % (QT_SCALE_FACTOR).
    void scales_with_width_and_screen()
    {
        NavHome home;
        // Six tiles with the five gaps between them, and 40 to spare for what surrounds the tiles.
        home.resize(TILE_W * 6 + TILE_GAP * 5 + 40, 500);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        NavTiles* tiles = home.tiles();
        // A row of n tiles needs n widths and n - 1 gaps. The first call has one gap too many and
        // still gives 6, the second is an exact fit for 3, a tiny width still gives one column,
        // and a huge one stops at the maximum.
        QCOMPARE(NavTiles::columns_at(6 * (TILE_W + TILE_GAP)), 6);
        QCOMPARE(NavTiles::columns_at(3 * (TILE_W + TILE_GAP) - TILE_GAP), 3);
        QCOMPARE(NavTiles::columns_at(10), 1);
        QCOMPARE(NavTiles::columns_at(5000), NavTiles::COLUMNS);
        QTRY_COMPARE(tiles->columns(), 6);
        const int wide = tiles->heightForWidth(tiles->width());

        // Narrower: fewer columns, more rows, every tile inside the width and apart from the others.
        home.resize(3 * (TILE_W + TILE_GAP) + 30, 500);
        QTRY_COMPARE(tiles->columns(), 3);
        QVERIFY(tiles->heightForWidth(tiles->width()) > wide);
        // Holds the last tile seen, across sections. It starts as a null rectangle, whose bottom
        // is -1 and which intersects nothing, so the first heading and tile pass without a special
        // case.
        QRect previous;
        for (int section = 0; section < tiles->sections().size(); ++section) {
            QVERIFY(tiles->heading_rect(section).top() >= previous.bottom());
            for (int index = 0; index < tiles->sections().at(section).tiles.size(); ++index) {
                const QRect rect = tiles->tile_rect(section, index);
                // QRect::right() is the last pixel inside, left + width - 1, so it has to stay
                // below the widget's width.
                QVERIFY(rect.left() >= 0 && rect.right() < tiles->width());
                QVERIFY(!rect.intersects(previous));
                // Goes back from the point to the tile, so that drawing and hit testing are held
                // to the same layout.
                const std::optional<NavTiles::Place> at = tiles->tile_at(rect.center());
                QVERIFY(at && *at == (NavTiles::Place{section, index}));
                previous = rect;
            }
        }
        QCOMPARE(tiles->minimumSizeHint().width(), TILE_W); // never a sideways scroll

        // On the screen's scale: the tiles keep their logical place, the picture has the
        // screen's pixels, and the letter icon is drawn at that sharpness (not scaled up).
        const qreal scale = tiles->devicePixelRatioF();
        QCOMPARE(scale, QGuiApplication::primaryScreen()->devicePixelRatio());
        const QPixmap picture = tiles->grab();
        QCOMPARE(picture.devicePixelRatio(), scale);
        const QImage image = picture.toImage();
        // The image counts device pixels: a width of 401 at 150 % is 601.5, rounded to 602.
        QCOMPARE(image.width(), qRound(tiles->width() * scale));
        const QRect first = tiles->tile_rect(0, 0);
        // The icon's top left corner is rounded; its middle is the letter's colour.
        const QPoint icon_edge(qRound((first.center().x() - 15 + 4) * scale), qRound((first.top() + 5 + 15) * scale));
        // The sampled point lies 11 left of the tile's centre and 20 below its top, then is scaled
        // to device pixels. With a centre at x = 60 and a top at 30, that is (49, 50), or (98,
        // 100) at 200 %. A pixel in the card's white would mean no icon was drawn there.
        QVERIFY(image.pixelColor(icon_edge) != palette_card());
    }

    void esc_gives_the_keyboard_back()
    {
        // In the page's search field: the text goes and the page takes the keyboard;
        // the next Esc goes on to the window.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* home = new NavHome(&window);
        layout->addWidget(home);
        window.resize(720, 500);
        window.show();
        // focusWidget() reports a widget in the active window, so the focus checks need the window
        // active, not just visible.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        home->search_field()->setFocus();
        QTest::keyClicks(home->search_field(), s("abc"));
        QTest::keyClick(home->search_field(), Qt::Key_Escape);
        QVERIFY(home->search_field()->text().isEmpty());
        // The focus must be on the page itself, not still on the field inside it.
        QCOMPARE(QApplication::focusWidget(), home);

        // The bookmark search over the panels: closed, the keyboard goes to the panel it
        // covers, never on into the page beside it.
        test::TempDatabase db;
        QWidget frame;
        auto* row = new QHBoxLayout(&frame);
        auto* over = new QWidget(&frame);
        // A real page with a search field of its own, so focus that merely moved on to the next
        // widget would have somewhere to land and be noticed.
        auto* beside = new NavHome(&frame);
        row->addWidget(over);
        row->addWidget(beside);
        frame.resize(900, 500);
        // Declared after the database and the frame, so it is destroyed before them and before the
        // two widgets it was given, which the frame owns.
        SearchPanel search(*db, over, beside);
        frame.show();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        search.open(s("x"));
        QVERIFY(search.field()->hasFocus());
        QTest::keyClick(search.field(), Qt::Key_Escape);
        QVERIFY(!search.is_open());
        QCOMPARE(QApplication::focusWidget(), over);
    }

private:
    // White, the card colour that the icon's sampled pixel must differ from.
    static QColor palette_card() { return QColor(QStringLiteral("#FFFFFF")); }
};

int main(int argc, char** argv)
{
    // Has to exist before a widget is created, and so before the tests run.
    QApplication app(argc, argv);
    TestNavHome test;
    // The result is the number of failed tests, so the process exits with 0 when all have passed.
    return QTest::qExec(&test, argc, argv);
}

#include "test_nav_home.moc"
