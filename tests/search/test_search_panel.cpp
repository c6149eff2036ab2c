// The search field over the favourites panel, as the user drives it.
#include "core/store/db.h"
#include "ui/hotkey/hotkey.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/search/search_panel.h"
#include "ui/shell/modal.h"
#include "ui/app/application.h"
#include "ui/hotkey/address_capture.h"
#include "ui/search/search_entry.h"
#include "ui/window/edge_window.h"

#include "support/edge_window_probe.h"
#include "support/fake_platform.h"
#include "support/hotkey_probe.h"
#include "support/search_panel_probe.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>

using namespace linkory;
using test::s;

namespace {

// Members are built top to bottom and destroyed bottom to top: the Application gets a reference to
// the database, so `db` must stay declared before `app` and go after it. `window` is a plain
// pointer into `app` and is valid only as long as that lives.
struct Setup {
    test::FakePlatform fake;
    test::TempDatabase db;
    qint64 category = 0;
    std::unique_ptr<Application> app; // the window and the ways into its search
    EdgeWindow* window = nullptr;

    Setup()
    {
        // Takes for granted that a new database already has a category, since first() may not be
        // called on an empty list.
        category = db->list_categories().first().id;
        // The titles are chosen for matching by pinyin: the initials "bd" find the two Baidu
        // entries, "ditu" only the map, and "github" only the last. Changing a title or adding an
        // entry changes the hit counts the tests expect.
        db->add_bookmark(category, s("百度一下"), s("https://www.baidu.com/"), true);
        db->add_bookmark(category, s("百度地图"), s("https://map.baidu.com/"), true);
        db->add_bookmark(category, s("GitHub"), s("https://github.com/"), true);
        app = std::make_unique<Application>(*db);
        window = &app->window();
    }
    SearchPanel* search() const { return window->search_panel(); }
};

// Delivers one key press straight to the given widget and returns once it is handled. There is no
// release event, and keyboard focus does not choose the receiver, so a test decides itself where
// the key lands. sendEvent does not take ownership, which is why the event can live on the stack.
void press(QWidget* widget, Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// The slots run one after the other, and each test builds its own fake platform, database and
// application, so nothing stored or opened by one is seen by the next. What is global, such as the
// menu handler and the pointer position, does carry over.
class TestSearchPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function, failed ones included. The handler set in
    // context_menu_entries() refers to locals of that function and must not outlast it.
    void cleanup() { modal::set_menu_handler({}); }

    void typing_opens_and_esc_restores()
    {
        Setup setup;
        setup.window->show_panel();
        QVERIFY(QTest::qWaitForWindowActive(setup.window));
        // The picture taken next is compared pixel for pixel after Esc, so it has to show the
        // panel at rest and not on its way out.
        EdgeWindowProbe::after_animation(*setup.window);
        const QImage before = setup.window->panel_a()->grab().toImage();

        // A printable key anywhere in the window starts the search with that key.
        press(setup.window->panel_a(), Qt::Key_B, s("b"));
        QVERIFY(setup.search()->is_open());
        QCOMPARE(setup.search()->field()->text(), s("b"));
        QVERIFY(setup.search()->field()->hasFocus());
        QTest::keyClicks(setup.search()->field(), s("d"));
        // The field now holds "bd", the pinyin initials of both Baidu titles; GitHub does not
        // match.
        QCOMPARE(setup.search()->list()->count(), 2);
        QCOMPARE(setup.search()->list()->currentRow(), 0);
        press(setup.search()->field(), Qt::Key_Down);
        QCOMPARE(setup.search()->list()->currentRow(), 1);
        press(setup.search()->field(), Qt::Key_Down);
        // Down on the last row stays there and does not wrap round to the first.
        QCOMPARE(setup.search()->list()->currentRow(), 1);
        press(setup.search()->field(), Qt::Key_Up);
        QCOMPARE(setup.search()->list()->currentRow(), 0);
        // "bdzz" matches nothing. The two Backspaces further down lead back to "bd" and its two
        // hits, so the label has to disappear again.
        QTest::keyClicks(setup.search()->field(), s("zz"));
        QVERIFY(setup.search()->hits().isEmpty());
        QVERIFY(setup.search()->nothing_label()->isVisible());
        press(setup.search()->field(), Qt::Key_Backspace);
        press(setup.search()->field(), Qt::Key_Backspace);
        QVERIFY(!setup.search()->nothing_label()->isVisible());

        // The window stays out while the field has the keyboard, wherever the pointer is.
        QCursor::setPos(5000, 5000);
        EdgeWindowProbe::hover_tick(*setup.window);
        QVERIFY(!EdgeWindowProbe::collapse_timer(*setup.window)->isActive());

        press(setup.search()->field(), Qt::Key_Escape);
        QVERIFY(!setup.search()->is_open());
        QVERIFY(setup.window->is_expanded());
        QCOMPARE(setup.window->panel_a()->grab().toImage(), before);

        // Ctrl+F opens it empty; Backspace in the empty field closes it.
        press(setup.window->panel_a(), Qt::Key_F, s("\x06"), Qt::ControlModifier);
        QVERIFY(setup.search()->is_open());
        // Ctrl+F arrives with the control character \x06 as its text. An empty field shows that
        // this text was not taken for typing, unlike the "b" above.
        QCOMPARE(setup.search()->field()->text(), QString());
        press(setup.search()->field(), Qt::Key_Backspace);
        QVERIFY(!setup.search()->is_open());
    }

    // Opened from the tray, the search may not hold the keyboard (a click on a
    // result moved it to the list, or the window got it): Esc still closes only the search.
    void esc_outside_the_field_closes_only_the_search()
    {
        Setup setup;
        setup.window->show_search(s("bai"));
        QVERIFY(setup.search()->is_open());
        for (QWidget* target : {static_cast<QWidget*>(setup.search()->list()), static_cast<QWidget*>(setup.window)}) {
            // The first round finds the search still open from above; the second has to open it
            // again because the Esc of the first round closed it.
            if (!setup.search()->is_open())
                setup.window->show_search(s("bai"));
            QTest::keyClick(target, Qt::Key_Escape);
            QVERIFY(!setup.search()->is_open());
            QVERIFY(setup.window->is_expanded());
        }
        QTest::keyClick(setup.window, Qt::Key_Escape); // nothing open but the panel
        QVERIFY(!setup.window->is_expanded());

        // From the tray the pointer stays down there: typing and closing the search
        // is no visit of the panel, which stays until the user moves to it and away.
        Setup tray;
        // The pointer is moved away before the search opens, so that the window does not see it
        // over the panel at any point of this part.
        QCursor::setPos(5000, 5000);
        tray.window->show_search(s("bai"));
        QVERIFY(QTest::qWaitForWindowActive(tray.window));
        EdgeWindowProbe::animation(*tray.window)->stop();
        EdgeWindowProbe::after_animation(*tray.window);
        QVERIFY(tray.search()->field()->hasFocus());
        EdgeWindowProbe::hover_tick(*tray.window);
        press(tray.search()->field(), Qt::Key_Escape);
        QVERIFY(!tray.search()->is_open());
        // One tick came before Esc with the field focused, this one comes after it with the search
        // closed. Neither may start the collapse timer, because the pointer has not been on the
        // panel yet.
        EdgeWindowProbe::hover_tick(*tray.window);
        QVERIFY(!EdgeWindowProbe::collapse_timer(*tray.window)->isActive());
        QVERIFY(tray.window->is_expanded());
    }

    void more_rows_and_the_whole_panel()
    {
        Setup setup;
        for (int i = 0; i < 60; ++i)
            setup.db->add_bookmark(setup.category, s("音乐 %1").arg(i), s("https://m%1.example/").arg(i), true);
        setup.db->add_bookmark(setup.category, s("网易云音乐"), s("https://music.163.com/"), true);
        setup.window->show_search(s("yinyue"));
        SearchPanel* search = setup.search();
        QCOMPARE(search->hits().size(), SearchIndex::MAX_RESULTS);
        // Sixty numbered titles and the one added last make 61 matches for "yinyue"; one page
        // shows 50 of them, which leaves 11.
        QCOMPARE(search->more(), 11);
        // The row after the results offers the rest; Enter on it shows them.
        QCOMPARE(search->list()->count(), SearchIndex::MAX_RESULTS + 1);
        // Rows count from 0, so the index MAX_RESULTS is the extra row just behind the last
        // result.
        search->list()->setCurrentRow(SearchIndex::MAX_RESULTS);
        press(search->field(), Qt::Key_Return);
        QVERIFY(search->is_open());
        QCOMPARE(search->hits().size(), 61);
        QCOMPARE(search->more(), 0);
        QCOMPARE(search->list()->count(), 61);
        QCOMPARE(search->hits().last().title, s("网易云音乐"));
        // The selection keeps its index. That row held the offer of more before and now holds the
        // first of the added results, so the user reads on from where the page ended.
        QCOMPARE(search->list()->currentRow(), SearchIndex::MAX_RESULTS);
        // A new query starts with one page again.
        search->field()->setText(s("yinyu"));
        QCOMPARE(search->hits().size(), SearchIndex::MAX_RESULTS);
        search->close_search();

        // With the category panel open, the results cover both panels.
        setup.window->toggle_maximize();
        setup.window->show_search(s("bd"));
        EdgeWindowProbe::after_animation(*setup.window);
        // Lets pending layout and resize events run before the geometries are read.
        QApplication::processEvents();
        QVERIFY(setup.window->panel_b()->isVisible());
        // geometry() is relative to the parent widget, so these two comparisons mean something
        // only while the search and both panels share one parent.
        QVERIFY(search->geometry().contains(setup.window->panel_b()->geometry()));
        QVERIFY(search->geometry().contains(setup.window->panel_a()->geometry()));
    }

    void enter_opens_in_the_chosen_browser()
    {
        Setup setup;
        setup.window->show_search(s("github"));
        QCOMPARE(setup.search()->hits().size(), 1);
        press(setup.search()->field(), Qt::Key_Return);
        // The fake platform records the address where a real one would start a browser.
        QCOMPARE(setup.fake.opened, (std::vector<std::string>{"https://github.com/"}));
        QVERIFY(!setup.search()->is_open());
        // The rows are read from the database again, because the time of opening has to be stored
        // and not just kept in the search's own hits.
        const QList<Bookmark> rows = setup.db->list_bookmarks(setup.category);
        const auto github = std::find_if(rows.cbegin(), rows.cend(), [](const Bookmark& row) {
            return row.url == s("https://github.com/");
        });
        QVERIFY(!github->last_open_at.isEmpty());
    }

    void context_menu_entries()
    {
        Setup setup;
        setup.window->show_search(s("ditu"));
        QCOMPARE(setup.search()->hits().size(), 1);
        QStringList offered;
        QString choose;
        // Stands in for the user at the menu: it notes the entries offered and picks the one whose
        // text equals `choose`, or none if no entry does. `choose` is captured by reference, so
        // setting it before each menu is enough.
        modal::set_menu_handler([&](QMenu& menu) -> QAction* {
            offered.clear();
            QAction* chosen = nullptr;
            for (QAction* action : menu.actions()) {
                offered << action->text();
                if (action->text() == choose)
                    chosen = action;
            }
            // Triggering runs what is connected to the action, and returning it serves a caller
            // that looks at the result, as with QMenu::exec().
            if (chosen)
                chosen->trigger();
            return chosen;
        });
        choose = s("复制网址");
        SearchPanelProbe::context_menu(*setup.search(), 0, QPoint());
        QCOMPARE(offered, (QStringList{s("打开"), s("复制网址"), s("设为常用")}));
        QCOMPARE(QGuiApplication::clipboard()->text(), s("https://map.baidu.com/"));

        const qint64 id = setup.search()->hits().first().id;
        choose = s("设为常用");
        SearchPanelProbe::context_menu(*setup.search(), 0, QPoint());
        QVERIFY(setup.db->slot_of(id).has_value());
        // The hit itself must carry the new state although no new query was typed.
        QVERIFY(setup.search()->hits().first().is_favorite);

        choose = s("打开");
        SearchPanelProbe::context_menu(*setup.search(), 0, QPoint());
        QCOMPARE(setup.fake.opened, (std::vector<std::string>{"https://map.baidu.com/"}));
    }

    void search_hotkey_opens_the_field()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        // The setting has to be stored before the Application is built, since the registration is
        // checked right after that with no further call.
        db->set_setting(s("search_hotkey"), s("Ctrl+Alt+F"));
        Application app(*db);
        EdgeWindow& window = app.window();
        QVERIFY(app.search_entry()->hotkey_manager()->is_registered());
        QVERIFY(!app.address_capture()->hotkey_manager()->is_registered()); // the capture hotkey is not set
        QCOMPARE(fake.registered_ids, (std::vector<int>{SEARCH_HOTKEY_ID}));

        // The filter receives a pointer to this id as its message, so the same press can be handed
        // to both managers and only the one owning the id may take it.
        int id = SEARCH_HOTKEY_ID;
        qintptr result = 0;
        // The capture hotkey's filter leaves the search hotkey's press alone.
        QVERIFY(!HotkeyManagerProbe::filter(*app.address_capture()->hotkey_manager(), "fake_hotkey", &id, &result));
        QVERIFY(HotkeyManagerProbe::filter(*app.search_entry()->hotkey_manager(), "fake_hotkey", &id, &result));
        QVERIFY(window.is_expanded());
        QVERIFY(window.search_panel()->is_open());
        // Focus follows the activation of the window, which may come later through the event loop;
        // hence the repeated check.
        QTRY_VERIFY(window.search_panel()->field()->hasFocus());
    }

    void hover_does_not_take_the_keyboard()
    {
        Setup setup;
        // Opens the panel without making the window active, in contrast to show_panel() in the
        // first test.
        setup.window->expand(); // as a rest on the button does
        QVERIFY(!setup.search()->is_open());
        QVERIFY(!setup.window->isActiveWindow());
        // Keys sent while the window is not active are not the user's typing into it.
        press(setup.window->panel_a(), Qt::Key_B, s("b"));
        QVERIFY(!setup.search()->is_open());
    }
};

QTEST_MAIN(TestSearchPanel)
#include "test_search_panel.moc"
