// The category panel: its bar, the bookmark grid, locked and hidden access, menus.
#include "core/shell/config.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/panels/bookmark_grid.h"
#include "ui/panels/category_bar.h"
#include "ui/panels/category_menu.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/panels/slot_tile.h"
#include "ui/shell/message_box.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"
#include "ui/window/edge_window.h"

#include "support/category_bar_probe.h"
#include "support/panel_a_probe.h"
#include "support/panel_b_probe.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QMimeData>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace linkory;
using test::s;

namespace {

// Flattens a menu into one string per entry so a test can compare it with a plain list: a
// separator becomes "|", a disabled entry gets the suffix "(disabled)", and a submenu is folded
// into its own entry by recursion. A "发送到" submenu holding A and B reads "发送到 ▸ A,B".
QStringList menu_texts(const QMenu& menu)
{
    QStringList out;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            out << s("|");
        else if (action->menu())
            out << action->text() + s(" ▸ ") + menu_texts(*action->menu()).join(s(","));
        else
            out << action->text() + (action->isEnabled() ? QString() : s("(disabled)"));
    }
    return out;
}

// Answers every password dialog with `password` (an empty optional cancels).
void answer_passwords(std::optional<QString> password)
{
    // The handler outlives this call, so the password is captured by value. It keeps answering
    // until another handler replaces it or cleanup() removes it, which lets a test set it once and
    // open several dialogs.
    modal::set_dialog_handler([password](QDialog& dialog) {
        auto* asking = qobject_cast<PasswordDialog*>(&dialog);
        // A dialog of another type is rejected too, so a test that expects a password prompt
        // cannot accept something else by accident.
        if (!asking || !password)
            return int(QDialog::Rejected);
        asking->edit()->setText(*password);
        return int(QDialog::Accepted);
    });
}

// Opens the next menu, records its entries and chooses nothing (or `choose`).
QStringList capture_menu(std::function<void()> open, const QString& choose = {})
{
    // The handler fills this local through a reference. That holds because open() runs the menu
    // before it returns and the handler is removed before the function does. If no menu appears,
    // the result is an empty list.
    QStringList texts;
    // Like a person: the chosen entry is triggered.
    modal::set_menu_handler([&texts, choose](QMenu& menu) -> QAction* {
        // Recorded before anything is triggered, so the returned list shows the menu as it was
        // offered, not as the chosen action leaves things.
        texts = menu_texts(menu);
        QList<QAction*> all = menu.actions();
        // Adds the entries of the submenus, one level deep, behind the top-level ones; on equal
        // texts the top-level entry is found first. The loop walks a fresh menu.actions() because
        // `all` grows inside it.
        for (QAction* action : menu.actions()) {
            if (action->menu())
                all += action->menu()->actions();
        }
        for (QAction* action : all) {
            // The check for an empty `choose` is needed: a separator usually has an empty text as
            // well, and would otherwise match the default argument and be triggered.
            if (!choose.isEmpty() && action->text() == choose) {
                action->trigger();
                return action;
            }
        }
        return nullptr;
    });
    open();
    // Removes whatever menu handler is set, not just this one. A test that installed its own
    // handler before calling capture_menu must install it again afterwards.
    modal::set_menu_handler({});
    return texts;
}

// Sends a left press and release straight to the grid at the centre of the tile, so the grid needs
// neither to be shown nor to lie under the real pointer. The index may also be that of the add
// tile.
void click_tile(BookmarkGrid& grid, int index)
{
    const QPoint at = grid.tile_rect(index).center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), grid.mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&grid, &press);
    // For a release, Qt reports the buttons still held after the event, hence NoButton here where
    // the press has LeftButton.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), grid.mapToGlobal(QPointF(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&grid, &release);
}

// Categories of each kind with passwords, and a driven clock.
struct Fixture {
    // Declared before the panel on purpose: members are destroyed in reverse order, so the panel,
    // which was built on this database, goes first.
    test::TempDatabase db;
    qint64 normal = 0, locked = 0, hidden = 0, other_locked = 0;
    // The time the panel reads, in seconds. Tests add to it instead of waiting; adding 180 passes
    // the default unlock time.
    qint64 now = 1000000;
    std::unique_ptr<PanelB> panel;

    Fixture()
    {
        // These come after the default category that a new database already has, which is why
        // menus listing categories begin with "默认分类".
        normal = db->add_category(s("普通"));
        locked = db->add_category(s("加密"), KIND_LOCKED, s("pw1"));
        hidden = db->add_category(s("隐藏"), KIND_HIDDEN, s("pw2"));
        other_locked = db->add_category(s("另一个"), KIND_LOCKED, s("pw3"));
        db->add_bookmark(normal, s("N1"), s("https://n1.example/"));
        db->add_bookmark(locked, s("L1"), s("https://l1.example/"));
        // In a hidden category the flag works as an exception: the bookmark with the flag set is
        // listed before the password is given, the one without it only afterwards.
        const qint64 visible = *db->add_bookmark(hidden, s("H visible"), s("https://hv.example/"));
        db->set_hidden_flag(visible, true);
        db->add_bookmark(hidden, s("H secret"), s("https://hs.example/"));
        panel = std::make_unique<PanelB>(*db);
        // The lambda captures this, so the fixture has to stay at the address where it was built
        // for as long as the panel asks for the time.
        panel->set_clock([this] { return now; });
        // With the timer stopped, unlocked categories expire only when a test calls
        // check_hidden_timeout, not whenever events happen to be processed.
        panel->relock_timer()->stop();
    }
    // The titles in the order of the grid's rows. The add tile is no row, so it does not appear
    // here.
    QStringList shown_titles() const
    {
        QStringList out;
        for (const BookmarkRow& row : panel->grid()->rows())
            out << row.title;
        return out;
    }
};

} // namespace

// Each private slot is one test, except init and cleanup, which run around each of them, and the
// slots ending in _data, which supply the rows for the test of the same name. Tests build their
// own databases and panels; what they share is the modal handlers and the message box record.
class TestCategoryPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { message_box::clear(); }
    void cleanup()
    {
        // Qt Test calls cleanup also after a failed check has left the test early. Handlers often
        // capture locals of the test by reference, so one left installed would reach into a
        // finished function during the next test.
        modal::set_dialog_handler({});
        modal::set_menu_handler({});
        modal::set_drag_handler({});
        message_box::clear();
    }

    // ---- the category bar ----
    void labels_and_tooltips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tooltip");
        // The name "默认分类" is shortened to "默认" on the button. The next row shows that the whole
        // name must match: "默认分类二" stays as it is.
        QTest::newRow("default") << s("默认分类") << 0 << 3 << s("默认") << s("普通分类 · 3 个网址");
        QTest::newRow("only begins with it") << s("默认分类二") << 0 << 0 << s("默认分类二") << s("普通分类 · 0 个网址");
        QTest::newRow("locked") << s("银行") << 1 << 12 << s("银行") << s("加密分类 · 12 个网址");
        // The label is made from the name alone, so a hidden category called "默认分类" is shortened
        // as well.
        QTest::newRow("hidden") << s("默认分类") << 2 << 1 << s("默认") << s("隐藏分类 · 1 个网址");
        // A kind without a word of its own leaves that part of the tooltip empty but keeps the
        // count.
        QTest::newRow("unknown kind") << s("x") << 7 << 5 << s("x") << s(" · 5 个网址");
    }

    void labels_and_tooltips()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(int, count);
        QFETCH(QString, label);
        QFETCH(QString, tooltip);
        QCOMPARE(CategoryBarProbe::label(name), label);
        QCOMPARE(CategoryBarProbe::tooltip(kind, count), tooltip);
    }

    void bar_buttons_and_highlight()
    {
        test::TempDatabase db;
        CategoryBar bar;
        // Even without categories the bar has its home button. Home goes by the id -1, both here
        // and in the selected signal.
        bar.set_categories({}, -1);
        QVERIFY(bar.button(-1) && bar.button(-1)->isChecked());
        QCOMPARE(bar.button(-1)->text(), s("主页"));
        QCOMPARE(bar.add_button()->toolTip(), s("新建分类"));
        // Nothing was added to this database; first() relies on the default category that it
        // starts with.
        const QList<Category> categories = db->list_categories();
        const qint64 id = categories.first().id;
        bar.set_categories(categories, id);
        QVERIFY(bar.button(id)->isChecked());
        QVERIFY(!bar.button(-1)->isChecked());
        QSignalSpy selected(&bar, &CategoryBar::selected);
        bar.button(-1)->click();
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toLongLong(), -1);
        bar.highlight(id); // the panel refused: the page that stays is highlighted again
        QVERIFY(bar.button(id)->isChecked() && !bar.button(-1)->isChecked());
    }

    void a_click_turns_on_nothing_until_the_panel_decides()
    {
        Fixture fx;
        CategoryBar* bar = fx.panel->category_bar();
        fx.panel->show_category(fx.normal);
        // While the password is asked, only the page that stays looks selected.
        bool checked_while_asked = true;
        // The flag starts as true and is set only in here, so the test also fails if the click
        // opens no dialog at all. The handler runs while the click is still being handled, which
        // is the moment to look at the buttons.
        modal::set_dialog_handler([&](QDialog&) {
            checked_while_asked = bar->button(fx.locked)->isChecked() || !bar->button(fx.normal)->isChecked();
            return int(QDialog::Rejected);
        });
        bar->button(fx.locked)->click();
        QVERIFY(!checked_while_asked);
        QVERIFY(bar->button(fx.normal)->isChecked() && !bar->button(fx.locked)->isChecked());
    }

    void overflowing_bar_shows_whole_buttons_and_keeps_home_and_add()
    {
        test::TempDatabase db;
        QList<qint64> ids;
        // The indexes matter further down: 0 to 13 are the short names, 14 is the long one and 15
        // is "Locked1". With the default category there are 17 in all, too many for a strip 360 px
        // wide.
        for (int i = 0; i < 14; ++i)
            ids << db->add_category(s("分类%1").arg(i));
        const QString long_name = s("一个名字非常非常非常非常非常非常长的分类");
        ids << db->add_category(long_name);
        ids << db->add_category(s("Locked1"));
        CategoryStrip strip;
        strip.resize(360, TOOLBAR_H);
        strip.bar()->set_categories(db->list_categories(), -1);
        strip.show();
        // Geometry and isVisible() mean something only once the window is really shown and its
        // layout has run, so wait for both before measuring.
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        QApplication::processEvents();
        CategoryBar* bar = strip.bar();

        // Only whole buttons, in full height, between "+" and "更多".
        QVERIFY(strip.overflows());
        QVERIFY(strip.more_button()->isVisible());
        // QVERIFY leaves only this lambda when it fails. The failure still counts for the test,
        // but the lines after the call go on running. The macro returns without a value, so the
        // lambda has to return void.
        const auto whole_buttons_only = [&]() {
            const QList<qint64> shown = bar->shown_ids();
            QVERIFY(!shown.isEmpty());
            // Compared with all 17 categories: some must be left out, or the strip would not be
            // overflowing.
            QVERIFY(shown.size() < ids.size() + 1);
            for (qint64 id : shown) {
                const QRect button = bar->button(id)->geometry();
                // QRect::right() is the last pixel inside the rectangle, so a strict comparison
                // means that two neighbours share no pixel, while touching edges are still
                // allowed.
                QVERIFY2(button.left() > bar->add_button()->geometry().right(), qPrintable(s("%1").arg(id)));
                QVERIFY2(button.right() < strip.more_button()->geometry().left(), qPrintable(s("%1").arg(id)));
                QVERIFY2(button.top() >= 0 && button.bottom() < bar->height(), qPrintable(s("%1").arg(id)));
                QVERIFY(bar->button(id)->isVisible());
            }
            QCOMPARE(bar->button(-1)->geometry().left(), 0);
            QVERIFY(bar->button(-1)->isVisible() && bar->add_button()->isVisible());
            QVERIFY(strip.more_button()->geometry().right() < bar->width());
        };
        whole_buttons_only();

        // The wheel moves the row by whole buttons; home and "+" stay where they are.
        const QPointF at(bar->rect().center());
        // An angle of -120 is one notch of an ordinary wheel turned down. One notch moves the row
        // by one button, so the first one shown goes from 0 to 1.
        QWheelEvent down(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &down);
        QCOMPARE(bar->first_shown(), 1);
        whole_buttons_only();
        // Forty notches in a single event are far more than the 17 categories need, which tests
        // the stop at the far end. The same turn upwards then tests the stop at 0.
        QWheelEvent far(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120 * 40), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &far);
        QCOMPARE(bar->shown_ids().last(), ids.last()); // never further than the last button
        whole_buttons_only();
        QWheelEvent up(at, bar->mapToGlobal(at), QPoint(), QPoint(0, 120 * 40), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &up);
        QCOMPARE(bar->first_shown(), 0);

        // "更多" reaches every category in one step, the last one included, and "+".
        QSignalSpy selected(bar, &CategoryBar::selected);
        const QStringList entries = capture_menu([&strip]() { CategoryStripProbe::show_menu(strip); }, s("Locked1"));
        QCOMPARE(entries.size(), db->list_categories().size() + 3); // home, the categories, |, new category
        QCOMPARE(entries.first(), s("主页"));
        // With 17 categories there are 20 entries: home at 0, the categories at 1 to 17, the
        // separator at 18 and the new category entry at 19. Index 20 - 3 = 17 is thus the last
        // category.
        QCOMPARE(entries.at(entries.size() - 3), s("Locked1"));
        QCOMPARE(entries.last(), s("新建分类…"));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toLongLong(), ids.last());
        QSignalSpy adding(bar, &CategoryBar::add_clicked);
        // The entry asks for a new category through the bar's add_clicked signal, so whoever
        // listens to the bar needs no separate connection for the menu.
        capture_menu([&strip]() { CategoryStripProbe::show_menu(strip); }, s("新建分类…"));
        QCOMPARE(adding.count(), 1);

        // A long name is cut with "…" and whole in the tooltip; a category made
        // current comes into view; a selected Latin name, set in bold, still fits.
        bar->highlight(ids.at(14));
        QPushButton* long_button = bar->button(ids.at(14));
        QVERIFY(long_button);
        QVERIFY(long_button->text().endsWith(s("…")));
        // The line break after the name shows that the full name has a tooltip line to itself,
        // with further text below it.
        QVERIFY(long_button->toolTip().startsWith(long_name + s("\n")));
        whole_buttons_only();
        bar->highlight(ids.last());
        QPushButton* latin = bar->button(ids.last());
        QVERIFY(latin && latin->isVisible() && latin->isChecked());
        // Bold letters are wider than normal ones, so the width is measured with the weight used
        // for a selected button. A button sized for the normal weight would be too narrow as soon
        // as it is selected.
        QFont bold = latin->font();
        bold.setWeight(QFont::DemiBold);
        QVERIFY(latin->width() >= QFontMetrics(bold).horizontalAdvance(s("Locked1")) + 20);
        whole_buttons_only();

        // A bar that fits has no "更多".
        bar->set_categories({}, -1);
        // Lets the pending layout run; the overflow state is checked only after that.
        QApplication::processEvents();
        QVERIFY(!strip.overflows());
        QVERIFY(!strip.more_button()->isVisible());
    }

    // A big import makes thousands of categories: the bar, its menus and the
    // bookmark menu hold what is shown and find the rest by a filter.
    void thousands_of_categories_cost_what_is_shown()
    {
        test::TempDatabase db;
        QList<qint64> ids;
        {
            // One transaction around all the inserts, so 1500 categories are committed once and
            // not one by one. The block ends the transaction object before the database is used
            // further.
            Database::Transaction tx(*db);
            // The number is padded to four digits: 7 gives "文件夹0007" and the last one is
            // "文件夹1499". With equal lengths no name is contained in another, so filtering by a
            // full name leaves one match.
            for (int i = 0; i < 1500; ++i)
                ids << db->add_category(s("文件夹%1").arg(i, 4, 10, QLatin1Char('0')));
            tx.commit();
        }
        const qint64 bookmark = *db->add_bookmark(ids.first(), s("第一个"), s("https://first.example/"));
        PanelB panel(*db);
        CategoryBar* bar = panel.category_bar();
        // Hidden (as at start): a few buttons, nothing measured.
        QVERIFY(bar->findChildren<QPushButton*>().size() <= CategoryBar::HIDDEN_BUTTONS + 2);
        // The bar knows the full number although it has built only a few buttons: 1500 plus the
        // default category makes 1501.
        QCOMPARE(bar->total(), ids.size() + 1);
        panel.resize(742, 500);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QApplication::processEvents();
        QVERIFY(bar->overflows());
        // Shown at 742 px, the bar still creates buttons only for about what fits. The limit of 40
        // would be broken at once by one button per category.
        QVERIFY(bar->findChildren<QPushButton*>().size() < 40);

        // "更多": a filter field and a bounded list; the filter finds the last category.
        QSignalSpy selected(bar, &CategoryBar::selected);
        modal::set_menu_handler([&](QMenu& menu) -> QAction* {
            QLineEdit* filter = category_menu::filter_field(menu);
            if (!filter)
                return nullptr;
            // The checks sit in a lambda of their own because QVERIFY and QCOMPARE return without
            // a value, while the menu handler must return an action. A failed check leaves this
            // inner lambda, and the handler goes on to choose the entry.
            [&]() {
                const int most = category_menu::limit(menu);
                QVERIFY(most <= category_menu::LIMIT);
                // The five on top of the category limit leave room for the entries that are no
                // categories, such as the filter and the line about the remaining ones.
                QVERIFY(menu.actions().size() <= most + 5);
                // The line names how many categories were left out: all 1501 less the ones listed.
                // It is disabled, as it only informs and cannot be chosen.
                QVERIFY(menu_texts(menu).contains(s("还有 %1 个分类，输入名称筛选(disabled)").arg(ids.size() + 1 - most)));
                // setText() refills the menu at once, so the entries can be read in the next line
                // without processing events.
                filter->setText(s("文件夹1499"));
                QStringList texts = menu_texts(menu);
                QCOMPARE(texts.filter(s("文件夹")), QStringList{s("文件夹1499")});
                filter->setText(s("没有这个"));
                QVERIFY(menu_texts(menu).contains(s("（没有匹配的分类）(disabled)")));
                // A part from the middle of the name is enough to find it. This filter stays set,
                // so the loop below finds the entry in the menu, which an unfiltered and bounded
                // list need not contain.
                filter->setText(s("1499"));
                // Down in the field moves into the entries, for the menu's own keys.
                menu.popup(QPoint(0, 0));
                QVERIFY(QTest::qWaitForWindowExposed(&menu));
                QTest::keyClick(filter, Qt::Key_Down);
                QVERIFY(menu.activeAction());
                QCOMPARE(menu.activeAction()->text(), s("文件夹1499"));
                // Closes the popup again before the entry is triggered, so it does not keep taking
                // mouse and keyboard input from the panel.
                menu.hide();
            }();
            for (QAction* action : menu.actions()) {
                if (action->text() == s("文件夹1499")) {
                    action->trigger();
                    return action;
                }
            }
            return nullptr;
        });
        bar->show_more_menu();
        modal::set_menu_handler({});
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toLongLong(), ids.last());
        // Selecting a category far down changes what the bar shows; the layout has to settle
        // before the button's visibility is checked.
        QApplication::processEvents();
        // Made current, the last category gets a whole button on the bar.
        QCOMPARE(panel.current_category_id(), ids.last());
        QVERIFY(bar->button(ids.last()) && bar->button(ids.last())->isVisible());

        // "发送到" alike: bounded, and the filter reaches any category.
        panel.show_category(ids.first());
        const BookmarkRow row = panel.grid()->rows().first();
        modal::set_menu_handler([&](QMenu& menu) -> QAction* {
            // Looks for the first entry with a submenu, which has to be the one with the filter.
            // Without a filter field nothing is chosen, the bookmark stays where it was, and the
            // check on its category below fails.
            for (QAction* entry : menu.actions()) {
                QMenu* send = entry->menu();
                if (!send)
                    continue;
                QLineEdit* filter = category_menu::filter_field(*send);
                if (!filter)
                    return nullptr;
                filter->setText(s("文件夹0777"));
                for (QAction* action : send->actions()) {
                    if (action->text() == s("文件夹0777")) {
                        action->trigger();
                        return action;
                    }
                }
            }
            return nullptr;
        });
        PanelBProbe::tile_menu(panel, row, QPoint(10, 10));
        modal::set_menu_handler({});
        // The numbering starts at 0, so "文件夹0777" is the category at index 777. The database is
        // asked, not the grid, which proves that the move was stored.
        QCOMPARE(db->get_bookmark(bookmark)->category_id, ids.at(777));

        // The add dialog's drop-down holds every category, the one given chosen.
        AddBookmarkDialog dialog(nullptr, &*db, ids.at(1234));
        // Unlike the menus, the drop-down is not cut short: it has 1501 entries. Each text carries
        // the number of bookmarks in the category, which is 0 for this one.
        QCOMPARE(dialog.category_box()->count(), ids.size() + 1);
        QCOMPARE(dialog.category_box()->currentData().toLongLong(), ids.at(1234));
        QCOMPARE(dialog.category_box()->currentText(), s("文件夹1234（0）"));
        dialog.url_edit()->setText(s("example.com"));
        // The third value is the id of the chosen category, taken over from the constructor's
        // argument since the user did not touch the box.
        QCOMPARE(std::get<2>(dialog.values()), std::optional<qint64>(ids.at(1234)));
    }

    // "&" in user text is shown as typed on every button and menu entry built
    // from it, never read as the mark of a shortcut key.
    void ampersand_in_names_is_shown_as_typed()
    {
        test::TempDatabase db;
        const QString name = s("工作&学习");
        const qint64 work = db->add_category(name);
        const qint64 other = db->add_category(s("其他"));
        db->add_bookmark(work, s("A&B"), s("https://ab.example/?a=1&b=2"));
        db->add_bookmark(other, s("读&写"), s("https://rw.example/"));
        // What a button or an entry shows: "&&" is one "&", a single "&" marks a key and is not shown.
        const auto displayed = [](const QString& text) {
            // Reads the text as Qt does. "工作&&学习" gives "工作&学习", because the second "&" of a pair
            // is kept and skipped; an unescaped "工作&学习" would give "工作学习" and so fail the
            // comparison.
            QString out;
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text.at(i) == QLatin1Char('&')) {
                    if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                        out += text.at(++i);
                    continue;
                }
                out += text.at(i);
            }
            return out;
        };
        const auto shows = [&](const QString& text, const QString& expected) {
            // Besides the shown text, Qt itself is asked whether it would take a shortcut key from
            // it.
            return displayed(text) == expected && QKeySequence::mnemonic(text).isEmpty();
        };
        const auto entry_showing = [&](const QMenu& menu, const QString& expected) {
            for (QAction* action : menu.actions()) {
                if (shows(action->text(), expected))
                    return true;
            }
            return false;
        };

        PanelB panel(*db);
        panel.resize(742, 500);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QApplication::processEvents();
        QPushButton* button = panel.category_bar()->button(work);
        QVERIFY(button && button->isVisible());
        QVERIFY2(shows(button->text(), name), qPrintable(button->text()));

        QMenu more;
        // Fills a plain menu without opening one, so no menu handler is needed for this check.
        panel.category_bar()->fill_more_menu(more);
        QVERIFY(entry_showing(more, name));

        // Leaves the category under test first: "发送到" does not offer the category that the
        // bookmark is already in, so the name could not turn up from there.
        panel.show_category(other);
        bool sent_shown = false;
        modal::set_menu_handler([&](QMenu& menu) -> QAction* {
            for (QAction* action : menu.actions()) {
                if (action->menu() && action->text() == s("发送到"))
                    sent_shown = entry_showing(*action->menu(), name);
            }
            return nullptr;
        });
        PanelBProbe::tile_menu(panel, panel.grid()->rows().first(), QPoint());
        QVERIFY(sent_shown);

        PanelA panel_a(*db);
        bool listed = false;
        modal::set_menu_handler([&](QMenu& menu) -> QAction* {
            // Panel A adds the number of bookmarks to the name, here one. The check thus covers an
            // entry where the user's text is only part of the label.
            listed = entry_showing(menu, name + s("（1）"));
            return nullptr;
        });
        PanelAProbe::choose_category(panel_a, 0);
        modal::set_menu_handler({});
        QVERIFY(listed);

        // The tiles paint the title and show the address as they are.
        panel.show_category(work);
        // The escaping must stay out of the stored row: a title doubled to "A&&B" would be painted
        // with both signs.
        QCOMPARE(panel.grid()->rows().first().title, s("A&B"));
        QVERIFY(panel.grid()->tooltip_of(0).startsWith(s("https://ab.example/?a=1&b=2")));
    }

    // ---- the grid ----
    void add_tile_follows_the_last_bookmark_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns"); // the grid is as wide as these
        QTest::addColumn<QPoint>("place"); // column, row
        // The place is the count split by the columns: the remainder is the column, the quotient
        // the row. Seven bookmarks in six columns give 7 % 6 = 1 and 7 / 6 = 1; six in three
        // columns give 0 and 2.
        QTest::newRow("empty") << 0 << 6 << QPoint(0, 0);
        QTest::newRow("six") << 6 << 6 << QPoint(0, 1);
        QTest::newRow("seven") << 7 << 6 << QPoint(1, 1);
        // A panel narrowed to the screen lays fewer tiles to a row.
        QTest::newRow("six in three columns") << 6 << 3 << QPoint(0, 2);
        QTest::newRow("seven in one column") << 7 << 1 << QPoint(0, 7);
        // Zero columns asks for a width below that of one tile. The grid still uses one column, so
        // two bookmarks put the add tile in row 2.
        QTest::newRow("narrower than a tile") << 2 << 0 << QPoint(0, 2);
    }

    void add_tile_follows_the_last_bookmark()
    {
        QFETCH(int, count);
        QFETCH(int, columns);
        QFETCH(QPoint, place);
        test::TempDatabase db;
        const qint64 category = db->add_category(s("C"));
        for (int i = 0; i < count; ++i)
            db->add_bookmark(category, s("T%1").arg(i), s("https://t%1.example/").arg(i));
        BookmarkGrid grid;
        grid.set_rows(db->list_bookmark_rows(category));
        // There is no gap after the last column, so one is taken off again. For zero columns the
        // result is negative, and the lower bound of 40 px gives the widget a usable width.
        grid.resize(std::max(40, columns * (TILE_W + TILE_GAP) - TILE_GAP), 300);
        QCOMPARE(grid.columns(), std::max(1, columns));
        QCOMPARE(grid.tile_count(), count + 1);
        const QRect add = grid.tile_rect(grid.add_tile_index());
        // Columns are TILE_W + TILE_GAP apart, rows only TILE_H + 2; the two distances are
        // separate.
        QCOMPARE(add.topLeft(), QPoint(place.x() * (TILE_W + TILE_GAP), place.y() * (TILE_H + 2)));
        QCOMPARE(add.size(), QSize(TILE_W, TILE_H));
        QCOMPARE(grid.tooltip_of(grid.add_tile_index()), s("添加网址到当前分类"));
        QCOMPARE(grid.tile_at(add.center()), grid.add_tile_index());
        // bottomRight() is still a pixel of the tile, so one step further on both axes is the
        // first point outside it.
        QCOMPARE(grid.tile_at(add.bottomRight() + QPoint(1, 1)), -1); // in the gap
        // The layout gives the grid the height of its lines at that width.
        QCOMPARE(grid.heightForWidth(grid.width()), add.bottom() + 1);
    }

    // A grid wider than its columns centres them; pointing follows the tiles.
    void wider_grid_centres_its_columns()
    {
        test::TempDatabase db;
        const qint64 category = db->add_category(s("C"));
        for (int i = 0; i < BookmarkGrid::COLUMNS; ++i)
            db->add_bookmark(category, s("T%1").arg(i), s("https://t%1.example/").arg(i));
        BookmarkGrid grid;
        grid.set_rows(db->list_bookmark_rows(category));
        // The 40 px beyond the preferred width are shared out as 20 on either side, which the two
        // checks below measure at the first and the last column.
        grid.resize(grid.sizeHint().width() + 40, 300);
        const QRect first = grid.tile_rect(0);
        QCOMPARE(first.left(), 20);
        QCOMPARE(grid.tile_rect(BookmarkGrid::COLUMNS - 1).right() + 1, grid.width() - 20);
        QCOMPARE(grid.tile_at(first.topLeft()), 0);
        // One pixel left of the first tile lies in the margin and must hit nothing; pointing has
        // to use the same offset as the painting rectangles.
        QCOMPARE(grid.tile_at(first.topLeft() - QPoint(1, 0)), -1);
        QCOMPARE(grid.tile_at(grid.tile_rect(1).center()), 1);
    }

    void same_rows_keep_the_tiles()
    {
        test::TempDatabase db;
        const qint64 category = db->add_category(s("C"));
        const qint64 first = *db->add_bookmark(category, s("甲"), s("https://a.example/"));
        db->add_bookmark(category, s("乙"), s("https://b.example/"));
        BookmarkGrid grid;
        grid.resize(grid.sizeHint());
        grid.set_rows(db->list_bookmark_rows(category));
        QCOMPARE(grid.rebuild_count(), 1);
        // A move with no button held is plain hovering, which sets the state that must survive the
        // next set_rows().
        QMouseEvent move(QEvent::MouseMove, QPointF(grid.tile_rect(1).center()),
                         grid.mapToGlobal(QPointF(grid.tile_rect(1).center())), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&grid, &move);
        QCOMPARE(grid.hovered(), 1);
        // The same rows are read anew from the database, so the grid has to compare contents to
        // notice that nothing changed. Without that, each reload would drop the hover.
        grid.set_rows(db->list_bookmark_rows(category));
        QCOMPARE(grid.rebuild_count(), 1);
        QCOMPARE(grid.hovered(), 1); // the hover survives
        // From here one property changes at a time: the address, the hidden flag, then the
        // favourite mark. Each has to count as a difference although the title stays the same, or
        // the tile would keep stale data.
        db->update_bookmark(first, s("甲"), s("https://changed.example/"));
        grid.set_rows(db->list_bookmark_rows(category));
        QCOMPARE(grid.rebuild_count(), 2);
        QCOMPARE(grid.tooltip_of(0), s("https://changed.example/"));
        db->set_hidden_flag(first, true);
        grid.set_rows(db->list_bookmark_rows(category));
        QCOMPARE(grid.rebuild_count(), 3);
        db->add_favorite(first);
        grid.set_rows(db->list_bookmark_rows(category));
        QCOMPARE(grid.rebuild_count(), 4);
        QCOMPARE(grid.tooltip_of(0), s("https://changed.example/\n（已显示在常用网址面板）"));
    }

    void tile_click_opens_and_add_tile_adds()
    {
        Fixture fx;
        fx.panel->resize(700, 500);
        fx.panel->show_category(fx.normal);
        QSignalSpy open(fx.panel.get(), &PanelB::open_url_requested);
        click_tile(*fx.panel->grid(), 0);
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.at(0).at(0).toString(), s("https://n1.example/"));
        modal::set_dialog_handler([](QDialog& dialog) {
            auto* add = qobject_cast<AddBookmarkDialog*>(&dialog);
            add->url_edit()->setText(s("new.example/path"));
            add->title_edit()->setText(s("新的"));
            return int(QDialog::Accepted);
        });
        // The index of the add tile moves with the number of rows, so it is asked for at the time
        // of the click. With one bookmark it is 1.
        click_tile(*fx.panel->grid(), fx.panel->grid()->add_tile_index());
        QCOMPARE(fx.shown_titles(), test::strings({"N1", "新的"}));
        QCOMPARE(fx.panel->grid()->rows().last().url, s("https://new.example/path"));
    }

    void dragging_a_tile_carries_the_payload()
    {
        Fixture fx;
        fx.panel->show_category(fx.normal);
        BookmarkGrid* grid = fx.panel->grid();
        QByteArray carried;
        // Takes the place of the real drag, which would wait for the user to drop. The data is
        // copied out here, as the drag object need not exist after the handler.
        modal::set_drag_handler([&carried](QDrag& drag) {
            carried = drag.mimeData()->data(MIME_BOOKMARK);
            return Qt::CopyAction;
        });
        const QPoint start = grid->tile_rect(0).center();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(start), grid->mapToGlobal(QPointF(start)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid, &press);
        const QPoint near = start + QPoint(5, 6); // 11 px: not yet a drag
        QMouseEvent small(QEvent::MouseMove, QPointF(near), grid->mapToGlobal(QPointF(near)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid, &small);
        QVERIFY(carried.isEmpty());
        // The distance is the sum of both axes: 6 + 6 = 12 px starts the drag, where the 5 + 6 =
        // 11 px before did not. Both are measured from the press, not from the previous move.
        const QPoint far = start + QPoint(6, 6);
        QMouseEvent big(QEvent::MouseMove, QPointF(far), grid->mapToGlobal(QPointF(far)), Qt::NoButton, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(grid, &big);
        const qint64 id = fx.panel->grid()->rows().first().id;
        // Compared byte for byte, so the order of the keys and the absence of spaces count too. A
        // tile from the grid carries -1 as from_slot.
        QCOMPARE(carried, QByteArray(R"({"bookmark_id":)") + QByteArray::number(id) + R"(,"from_slot":-1})");
    }

    // ---- access ----
    void locked_category_asks_its_password()
    {
        Fixture fx;
        fx.panel->show_category(fx.normal);
        answer_passwords(s("wrong"));
        fx.panel->show_category(fx.locked);
        QCOMPARE(fx.panel->current_category_id(), fx.normal);
        QVERIFY(fx.panel->category_bar()->button(fx.normal)->isChecked());
        QVERIFY(!fx.panel->category_bar()->button(fx.locked)->isChecked());
        QVERIFY(fx.panel->wrong_password_timer()->isActive());
        QCOMPARE(fx.panel->wrong_password_timer()->interval(), 320);
        QVERIFY(message_box::answered().isEmpty()); // not before the 320 ms
        message_box::set_next_answer(QMessageBox::Ok);
        // Shows the box directly instead of waiting for the 320 ms timer. The answer has to be set
        // beforehand, as the box takes it while it opens.
        PanelBProbe::show_wrong_password_box(*fx.panel);
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().at(0).title, s("密码错误"));
        QCOMPARE(message_box::answered().at(0).text, s("密码错误\n\n只能联系管理员找回"));

        answer_passwords(std::nullopt); // cancel: no message
        fx.panel->show_category(fx.locked);
        QVERIFY(!fx.panel->wrong_password_timer()->isActive());

        answer_passwords(s("pw1"));
        fx.panel->show_category(fx.locked);
        QCOMPARE(fx.panel->current_category_id(), fx.locked);
        QCOMPARE(fx.shown_titles(), test::strings({"L1"}));
        // Later clicks open at once until the time runs out.
        answer_passwords(std::nullopt);
        fx.panel->show_category(fx.normal);
        // One second short of the default 180. From here on password dialogs are cancelled, so
        // reaching the locked page proves that none was needed.
        fx.now += 179;
        PanelBProbe::check_hidden_timeout(*fx.panel);
        fx.panel->show_category(fx.locked);
        QCOMPARE(fx.panel->current_category_id(), fx.locked);
        // Now 179 + 1 = 180 seconds have passed since the password. Opening the page in between
        // did not extend the time; only entering the password again does.
        fx.now += 1;
        PanelBProbe::check_hidden_timeout(*fx.panel);
        QCOMPARE(fx.panel->current_category_id(), -1); // expired while shown: home
        QCOMPARE(last_note(), s("已自动锁定：加密"));
        QVERIFY(fx.panel->category_bar()->button(-1)->isChecked());
        fx.panel->show_category(fx.locked); // asks again, cancelled
        QCOMPARE(fx.panel->current_category_id(), -1);
    }

    void hidden_category_shows_visible_bookmarks_until_unlocked()
    {
        Fixture fx;
        // Opening a hidden category asks for nothing; it only leaves out the bookmarks without the
        // flag. A locked category, by contrast, does not open at all without its password.
        fx.panel->show_category(fx.hidden);
        QCOMPARE(fx.panel->current_category_id(), fx.hidden);
        QCOMPARE(fx.shown_titles(), test::strings({"H visible"}));
        answer_passwords(s("pw2"));
        // Unlocking the page that is already shown has to refill the grid, since the secret
        // bookmark now belongs to it.
        PanelBProbe::on_operation_password(*fx.panel, fx.hidden);
        QCOMPARE(fx.shown_titles(), test::strings({"H visible", "H secret"}));
        // A bookmark added to a hidden category that is locked again does not show.
        PanelBProbe::restore_hidden(*fx.panel, fx.hidden);
        QCOMPARE(last_note(), s("「隐藏」已恢复隐藏"));
        QCOMPARE(fx.panel->current_category_id(), -1);
        // After going home, opening the page again shows the shorter list, so the unlock itself is
        // gone and not just the view.
        fx.panel->show_category(fx.hidden);
        QCOMPARE(fx.shown_titles(), test::strings({"H visible"}));

        // Added through the add tile while it is closed: stored, not shown, and said where.
        modal::set_dialog_handler([](QDialog& dialog) {
            auto* add = qobject_cast<AddBookmarkDialog*>(&dialog);
            add->url_edit()->setText(s("https://added.example/"));
            add->title_edit()->setText(s("新加的"));
            return int(QDialog::Accepted);
        });
        PanelBProbe::add_bookmark_here(*fx.panel);
        QCOMPARE(fx.shown_titles(), test::strings({"H visible"}));
        QVERIFY(fx.db->url_exists(s("https://added.example/")));
        QCOMPARE(last_note(), s("已添加到隐藏分类「隐藏」，输入密码后可见"));
    }

    void operation_password_rules()
    {
        Fixture fx;
        answer_passwords(s("anything"));
        // With no password to compare with, whatever is typed counts as wrong: the timer for the
        // message starts and the category is not marked as unlocked.
        PanelBProbe::on_operation_password(*fx.panel, fx.normal); // a normal category has no password
        QVERIFY(fx.panel->wrong_password_timer()->isActive());
        QVERIFY(!fx.panel->is_unlocked(fx.normal));

        answer_passwords(s("pw1"));
        // A correct password does two things: it unlocks the category and opens its page.
        PanelBProbe::on_operation_password(*fx.panel, fx.locked);
        QCOMPARE(fx.panel->current_category_id(), fx.locked);
        fx.now += 100;
        PanelBProbe::on_operation_password(*fx.panel, fx.locked); // restarts the time
        // 200 seconds after the first entry but only 100 after the second, so the category is
        // still open. Another 80 make it 180 since the second entry, and it locks.
        fx.now += 100;
        PanelBProbe::check_hidden_timeout(*fx.panel);
        QVERIFY(fx.panel->is_unlocked(fx.locked));
        fx.now += 80;
        PanelBProbe::check_hidden_timeout(*fx.panel);
        QVERIFY(!fx.panel->is_unlocked(fx.locked));
    }

    void expiring_together_are_named_in_unlock_order()
    {
        Fixture fx;
        // The setting is read from the database when needed, so a change applies to a panel that
        // already exists.
        fx.db->set_setting(s("hidden_timeout_sec"), s("3")); // below 5 counts as 5
        QCOMPARE(PanelBProbe::hidden_timeout(*fx.panel), 5);
        answer_passwords(s("pw3"));
        // Unlocked in the reverse of the order of creation, so the note "另一个、加密" can only come
        // from the order of unlocking and not from the ids.
        PanelBProbe::on_operation_password(*fx.panel, fx.other_locked);
        answer_passwords(s("pw1"));
        PanelBProbe::on_operation_password(*fx.panel, fx.locked);
        fx.panel->show_category(fx.normal);
        // Four of the five seconds: both must still be open. The fifth one then expires both in a
        // single check, which gives one note with two names.
        fx.now += 4;
        PanelBProbe::check_hidden_timeout(*fx.panel);
        QVERIFY(fx.panel->is_unlocked(fx.locked));
        fx.now += 1;
        PanelBProbe::check_hidden_timeout(*fx.panel);
        QCOMPARE(last_note(), s("已自动锁定：另一个、加密"));
        QCOMPARE(fx.panel->current_category_id(), fx.normal); // another page: it stays
        // Text that is no number falls back to the default of 180, not to the minimum of 5.
        fx.db->set_setting(s("hidden_timeout_sec"), s("abc"));
        QCOMPARE(PanelBProbe::hidden_timeout(*fx.panel), 180);
    }

    // ---- menus ----
    void menus_per_state()
    {
        Fixture fx;
        // The entry for locking again is missing here, because it is offered only while the
        // category is unlocked.
        const QStringList locked_menu = capture_menu([&] { PanelBProbe::category_menu(*fx.panel, fx.locked, QPoint()); });
        QCOMPARE(locked_menu, test::strings({"删除", "改名", "操作密码"}));
        answer_passwords(s("pw1"));
        PanelBProbe::on_operation_password(*fx.panel, fx.locked);
        QCOMPARE(capture_menu([&] { PanelBProbe::category_menu(*fx.panel, fx.locked, QPoint()); }),
                 test::strings({"删除", "改名", "操作密码", "恢复锁定"}));
        // The background menu belongs to the current page. It offers the relock entry because
        // entering the password has also opened the locked category.
        QCOMPARE(capture_menu([&] { PanelBProbe::background_menu(*fx.panel, QPoint()); }), test::strings({"添加网址…", "恢复锁定"}));
        answer_passwords(s("pw2"));
        PanelBProbe::on_operation_password(*fx.panel, fx.hidden);
        QCOMPARE(capture_menu([&] { PanelBProbe::category_menu(*fx.panel, fx.hidden, QPoint()); }),
                 test::strings({"删除", "改名", "操作密码", "恢复隐藏"}));
        QCOMPARE(capture_menu([&] { PanelBProbe::background_menu(*fx.panel, QPoint()); }), test::strings({"添加网址…", "恢复隐藏"}));

        // Row 1 is "H secret", listed only since the category was unlocked. Its menu leaves out
        // "隐藏" as a target, the category it is in.
        const BookmarkRow secret = fx.panel->grid()->rows().at(1);
        QCOMPARE(capture_menu([&] { PanelBProbe::tile_menu(*fx.panel, secret, QPoint()); }),
                 test::strings({"打开", "设为常用", "发送到 ▸ 默认分类,普通,加密,另一个", "不隐藏（默认可见）", "|", "编辑",
                                "删除网址"}));
        capture_menu([&] { PanelBProbe::tile_menu(*fx.panel, secret, QPoint()); }, s("不隐藏（默认可见）"));
        // The row held in `secret` is a copy with the old flag. It is read again after the change
        // so that the menu is built from the new state, where the entry at index 3 offers the
        // opposite.
        const BookmarkRow now_visible = fx.panel->grid()->rows().at(1);
        QCOMPARE(capture_menu([&] { PanelBProbe::tile_menu(*fx.panel, now_visible, QPoint()); }).at(3), s("隐藏（默认不可见）"));
        fx.panel->show_category(fx.normal);
        // One entry fewer than in the hidden category: the one that shows or hides a bookmark has
        // no place in a normal category.
        QCOMPARE(capture_menu([&] { PanelBProbe::tile_menu(*fx.panel, fx.panel->grid()->rows().first(), QPoint()); }).size(), 6);
        QCOMPARE(capture_menu([&] { PanelBProbe::background_menu(*fx.panel, QPoint()); }), test::strings({"添加网址…"}));

        // A second database with nothing but its default category. With no other target left, the
        // submenu holds a disabled line instead of being empty.
        test::TempDatabase single;
        const qint64 only = single->list_categories().first().id;
        single->add_bookmark(only, s("one"), s("https://one.example/"));
        PanelB lone(*single);
        lone.show_category(only);
        QCOMPARE(capture_menu([&] { PanelBProbe::tile_menu(lone, lone.grid()->rows().first(), QPoint()); }).at(2),
                 s("发送到 ▸ （没有其他分类）(disabled)"));
    }

    void deleting_categories()
    {
        Fixture fx;
        // Only hidden bookmarks, not shown: still counted.
        message_box::set_next_answer(QMessageBox::Ok);
        // The category holds two bookmarks although its closed page lists one. Deleting is refused
        // with a message that names the full count, and the category stays.
        PanelBProbe::delete_category(*fx.panel, fx.hidden);
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().at(0).text,
                 s("分类「隐藏」下还有 2 个网址。\n请先用右键「发送到」把网址转移到其他分类，或删除这些网址，再删除分类。"));
        QVERIFY(fx.db->get_category(fx.hidden));

        const qint64 empty = fx.db->add_category(s("空"));
        // The category was added behind the panel's back, directly in the database; the reload
        // makes the panel and its bar aware of it.
        fx.panel->reload();
        fx.panel->show_category(empty);
        message_box::set_next_answer(QMessageBox::No);
        PanelBProbe::delete_category(*fx.panel, empty);
        QVERIFY(fx.db->get_category(empty));
        message_box::set_next_answer(QMessageBox::Yes);
        // The deleted category is the one on show, so the panel has to leave it: the id, the
        // stacked page and the highlighted button must all go back to home.
        PanelBProbe::delete_category(*fx.panel, empty);
        QVERIFY(!fx.db->get_category(empty));
        QCOMPARE(fx.panel->current_category_id(), -1);
        QCOMPARE(fx.panel->stack()->currentIndex(), 0);
        QVERIFY(fx.panel->category_bar()->button(-1)->isChecked());
    }

    void new_category_box_only_with_a_password()
    {
        test::TempDatabase db;
        PanelB panel(*db);
        // Fills in and accepts the dialog for a new category. The handler copies the bare
        // pointers, which is enough because the callers pass string literals. The position in the
        // kind box is the kind itself: 0 is normal, 1 is locked.
        const auto create = [&](const char* name, int kind, const char* password) {
            modal::set_dialog_handler([=](QDialog& dialog) {
                auto* asking = qobject_cast<CategoryDialog*>(&dialog);
                asking->name_edit()->setText(s(name));
                asking->kind_box()->setCurrentIndex(kind);
                asking->password_edit()->setText(s(password));
                return int(QDialog::Accepted);
            });
            message_box::set_next_answer(QMessageBox::Ok);
            PanelBProbe::new_category(panel);
        };
        // A password is typed although the kind is normal. It must not count: the category is made
        // and the box that follows a category with a password does not appear.
        create("普通的", 0, "left over");
        QVERIFY(db->category_by_name(s("普通的")));
        QVERIFY(message_box::answered().isEmpty());
        create("锁上的", 1, "secret");
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().at(0).title, s("分类已创建"));
        QVERIFY(panel.category_bar()->button(db->category_by_name(s("锁上的"))->id));
        QCOMPARE(panel.current_category_id(), -1); // not opened
        message_box::clear();
        // The name is already taken from the first call, so this time the box is the notice that
        // refuses it. The record was cleared just before, so the count starts again at 0.
        create("普通的", 0, "");
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().at(0).title, s("提示"));
    }

    void favourite_changes_reach_panel_a()
    {
        test::TempDatabase db;
        // The window holds both panels, so a change made in panel B has to reach panel A without
        // the test reloading it.
        EdgeWindow window(*db);
        const qint64 category = db->add_category(s("C"));
        const qint64 id = *db->add_bookmark(category, s("常用的"), s("https://fav.example/"));
        window.panel_b()->reload();
        window.panel_b()->show_category(category);
        PanelBProbe::make_favorite(*window.panel_b(), id);
        const auto has_favourite = [&]() {
            // A slot may be empty, hence the test before its id is read. The method's name is also
            // a Qt keyword macro, so this builds only with those keywords switched off; that is
            // why the class above says Q_SLOTS.
            for (const auto& entry : window.panel_a()->slots()) {
                if (entry && entry->id == id)
                    return true;
            }
            return false;
        };
        QVERIFY(has_favourite());
        QCOMPARE(window.panel_b()->grid()->rows().first().is_favorite, true);
        message_box::set_next_answer(QMessageBox::Yes);
        // Deleting the bookmark itself also has to clear its place among the favourites, or panel
        // A would keep an entry for something that no longer exists.
        PanelBProbe::delete_bookmark(*window.panel_b(), id);
        QVERIFY(!has_favourite());
    }
};

// Supplies main() with an application object and runs the slots. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestCategoryPanel)
#include "test_category_panel.moc"
