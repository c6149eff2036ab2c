// The floating button and the edge window on Qt's offscreen platform.
#include "core/backup/cloud.h"
#include "core/browsers/browsers.h"
#include "core/shell/config.h"
#include "core/store/db.h"
#include "platform/platform.h"
#include "ui/panels/bookmark_grid.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/panels/slot_tile.h"
#include "ui/search/search_panel.h"
#include "ui/shell/message_box.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"
#include "ui/app/application.h"
#include "core/browsers/browser_detection.h"
#include "core/imports/sync_scheduler.h"
#include "ui/window/edge_window.h"
#include "ui/window/float_button.h"
#include "ui/window/window_shape.h"

#include "support/cloud_server.h"
#include "support/edge_window_probe.h"
#include "support/fake_platform.h"
#include "support/float_button_probe.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QKeyEvent>
#include <QLayout>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <thread>
#include <cstdlib>

using namespace linkory;
using test::s;

namespace {

void send_mouse(QWidget* widget, QEvent::Type type, const QPoint& local, Qt::MouseButtons held = Qt::LeftButton)
{
    const QPointF global = widget->mapToGlobal(QPointF(local));
    QMouseEvent event(type, QPointF(local), global, Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void send_enter(QWidget* widget)
{
    QEnterEvent event(QPointF(22, 22), QPointF(22, 22), widget->mapToGlobal(QPointF(22, 22)));
    QApplication::sendEvent(widget, &event);
}

void send_leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

const QRect SCREEN(0, 0, 1920, 1040);

// A window cut to a mask shows every pixel inside it opaque and paints nothing
// outside it (without a compositor partial alpha shows darkened, nothing black).
bool covers_what_it_paints(QWidget* widget)
{
    const QRegion cut = widget->mask();
    if (cut.isEmpty())
        return false;
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            const bool inside = cut.contains(QPoint(x, y));
            if ((inside && alpha != 255) || (!inside && alpha != 0)) {
                qWarning("pixel %d,%d: alpha %d, %s the cut", x, y, alpha, inside ? "inside" : "outside");
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestEdgeWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- start-up ----
    // First of all, while this process has laid out no text: building the window as
    // a start does (categories, a long name among them, favourites, maximized) loads
    // no font. Laying out text at start costs the fonts' memory before anyone hovers.
    void start_up_loads_no_font()
    {
#ifndef Q_OS_LINUX
        QSKIP("reads the memory map of the process");
#endif
        const auto fonts_mapped = []() {
            QFile maps(s("/proc/self/maps"));
            if (!maps.open(QIODevice::ReadOnly))
                return QStringList{s("(no memory map)")};
            QStringList found;
            for (const QByteArray& line : maps.readAll().split('\n')) {
                const QByteArray lower = line.toLower();
                if (lower.endsWith(".ttf") || lower.endsWith(".ttc") || lower.endsWith(".otf"))
                    found << QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1));
            }
            found.removeDuplicates();
            return found;
        };
        if (!fonts_mapped().isEmpty())
            QSKIP("a font was loaded before this test ran");
        test::TempDatabase db;
        const qint64 category = db->add_category(s("一个名字很长很长很长很长很长很长的分类 with Latin"));
        for (int i = 0; i < 10; ++i)
            db->add_favorite(*db->add_bookmark(category, s("网址 %1").arg(i), s("https://f%1.example/").arg(i)));
        db->set_setting(s("start_maximized"), s("1"));
        EdgeWindow window(*db);
        QVERIFY2(fonts_mapped().isEmpty(), qPrintable(fonts_mapped().join(s(", "))));
        // The check sees fonts once text is laid out.
        window.expand();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        window.grab();
        QVERIFY(!fonts_mapped().isEmpty());
    }

    // ---- geometry ----
    void docked_places_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QPoint>("place");
        QTest::newRow("right middle") << s("right") << 0.5 << QPoint(1898, 498);
        QTest::newRow("left top end") << s("left") << 0.0 << QPoint(-22, 0);
        QTest::newRow("top far end") << s("top") << 1.0 << QPoint(1876, -22);
        QTest::newRow("bottom quarter") << s("bottom") << 0.25 << QPoint(469, 1018);
    }

    void docked_places()
    {
        QFETCH(QString, edge);
        QFETCH(double, ratio);
        QFETCH(QPoint, place);
        QCOMPARE(FloatingButton::docked_position(edge, ratio, SCREEN), place);
    }

    void snapping_data()
    {
        QTest::addColumn<QPoint>("drop"); // top-left corner of the dropped button
        QTest::addColumn<QString>("edge");
        QTest::addColumn<double>("ratio");
        QTest::newRow("near top") << QPoint(900, 30) << s("top") << (921.0 / 1876);
        QTest::newRow("near right") << QPoint(1850, 500) << s("right") << (521.0 / 996);
        QTest::newRow("left over top tie") << QPoint(79, 79) << s("left") << (100.0 / 996);
        QTest::newRow("near bottom") << QPoint(300, 1000) << s("bottom") << (321.0 / 1876);
        QTest::newRow("off screen capped") << QPoint(2500, 2000) << s("right") << 1.0;
    }

    void snapping()
    {
        QFETCH(QPoint, drop);
        QFETCH(QString, edge);
        QFETCH(double, ratio);
        const auto [got_edge, got_ratio] = FloatingButton::snap_target(QRect(drop, QSize(44, 44)), SCREEN);
        QCOMPARE(got_edge, edge);
        QVERIFY2(qAbs(got_ratio - ratio) < 1e-9, qPrintable(QString::number(got_ratio)));
    }

    void target_rects_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<int>("expanded_width");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("target");
        QTest::newRow("1 column is 240 wide") << s("right") << 138 << SCREEN << QRect(1680, 249, 240, 541);
        QTest::newRow("2 columns") << s("right") << 256 << SCREEN << QRect(1664, 249, 256, 541);
        QTest::newRow("2 columns maximized") << s("left") << 998 << SCREEN << QRect(0, 249, 998, 541);
        QTest::newRow("4 columns maximized top") << s("top") << 1234 << SCREEN << QRect(343, 0, 1234, 541);
        QTest::newRow("bottom") << s("bottom") << 256 << SCREEN << QRect(832, 499, 256, 541);
        QTest::newRow("screen smaller than window") << s("right") << 998 << QRect(10, 20, 200, 150)
                                                    << QRect(10, 20, 240, 240);
        QTest::newRow("offset screen") << s("right") << 256 << QRect(100, 50, 800, 400) << QRect(644, 50, 256, 400);
    }

    void target_rects()
    {
        QFETCH(QString, edge);
        QFETCH(int, expanded_width);
        QFETCH(QRect, screen);
        QFETCH(QRect, target);
        QCOMPARE(EdgeWindow::target_rect(edge, 0.5, expanded_width, screen), target);
    }

    void start_rects()
    {
        const QRect target(1664, 249, 256, 541);
        QCOMPARE(EdgeWindow::start_rect(target, s("right")), QRect(1792, 249, 128, 541));
        QCOMPARE(EdgeWindow::start_rect(target, s("left")), QRect(1664, 249, 128, 541));
        QCOMPARE(EdgeWindow::start_rect(target, s("top")), QRect(1664, 249, 256, 270));
        QCOMPARE(EdgeWindow::start_rect(target, s("bottom")), QRect(1664, 519, 256, 270));
    }

    void window_sizes_follow_columns_data()
    {
        QTest::addColumn<QString>("columns");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<int>("width");
        QTest::newRow("1") << s("1") << false << 138;
        QTest::newRow("2") << s("2") << false << 256;
        QTest::newRow("2 maximized") << s("2") << true << 998;
        QTest::newRow("4 maximized") << s("4") << true << 1234;
    }

    void window_sizes_follow_columns()
    {
        QFETCH(QString, columns);
        QFETCH(bool, maximized);
        QFETCH(int, width);
        test::TempDatabase db;
        db->set_setting(s("columns"), columns);
        db->set_setting(s("start_maximized"), maximized ? s("1") : s("0"));
        EdgeWindow window(*db);
        QCOMPARE(window.expanded_width(), width);
        QCOMPARE(window.is_maximized(), maximized);
        QCOMPARE(window.panel_b()->width(), 742);
    }

    // ---- the button ----
    void button_construction()
    {
        FloatingButton unknown(s("middle"), 7.0);
        QCOMPARE(unknown.edge, s("right"));
        QCOMPARE(unknown.ratio, 1.0);
        QCOMPARE(unknown.size(), QSize(44, 44));
        QVERIFY(unknown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(unknown.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(unknown.hover_timer()->interval(), 500);
        QCOMPARE(unknown.hold_timer()->interval(), 250);
        QCOMPARE(unknown.click_timer()->interval(), std::max(200, QApplication::doubleClickInterval()));
        FloatingButton quick(s("left"), 0.5, 50, 10);
        QCOMPARE(quick.hover_timer()->interval(), 120);
        QCOMPARE(quick.hold_timer()->interval(), 80);
        QCOMPARE(quick.pos(), FloatingButton::docked_position(s("left"), 0.5, FloatingButton::screen_rect()));
    }

    void hover_activates_after_its_delay()
    {
        FloatingButton button;
        button.show();
        QSignalSpy activated(&button, &FloatingButton::activated);
        send_enter(&button);
        QVERIFY(button.hovered());
        QVERIFY(button.hover_timer()->isActive());
        send_leave(&button); // left early: the timer goes, nothing fires
        QVERIFY(!button.hover_timer()->isActive());
        QCOMPARE(activated.count(), 0);
        send_enter(&button);
        FloatingButtonProbe::on_hover_timeout(button);
        QCOMPARE(activated.count(), 1);
    }

    void press_cancels_hover_and_click_activates_once()
    {
        FloatingButton button;
        button.show();
        QSignalSpy activated(&button, &FloatingButton::activated);
        send_enter(&button);
        send_mouse(&button, QEvent::MouseButtonPress, QPoint(20, 20));
        QVERIFY(!button.hover_timer()->isActive());
        QVERIFY(button.hold_timer()->isActive());
        send_mouse(&button, QEvent::MouseButtonRelease, QPoint(20, 20), Qt::NoButton);
        QVERIFY(button.click_timer()->isActive());
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.count(), 1);
    }

    void double_click_asks_for_home_only()
    {
        FloatingButton button;
        button.show();
        QSignalSpy activated(&button, &FloatingButton::activated);
        QSignalSpy home(&button, &FloatingButton::home_requested);
        send_mouse(&button, QEvent::MouseButtonPress, QPoint(20, 20));
        send_mouse(&button, QEvent::MouseButtonRelease, QPoint(20, 20), Qt::NoButton);
        send_mouse(&button, QEvent::MouseButtonDblClick, QPoint(20, 20));
        send_mouse(&button, QEvent::MouseButtonRelease, QPoint(20, 20), Qt::NoButton);
        QCOMPARE(home.count(), 1);
        QVERIFY(!button.click_timer()->isActive());
        QCOMPARE(activated.count(), 0);
    }

    void hold_then_drag_and_snap()
    {
        FloatingButton button(s("right"), 0.5);
        button.show();
        QSignalSpy edges(&button, &FloatingButton::edge_changed);
        send_mouse(&button, QEvent::MouseButtonPress, QPoint(22, 22));
        QCOMPARE(button.disc_radius(), 19);
        FloatingButtonProbe::on_hold_timeout(button);
        QVERIFY(button.drag_ready());
        QCOMPARE(button.disc_radius(), 21);
        QCOMPARE(button.cursor().shape(), Qt::OpenHandCursor);
        send_mouse(&button, QEvent::MouseMove, QPoint(26, 24)); // Manhattan 6: not yet
        QVERIFY(!button.dragging());
        send_mouse(&button, QEvent::MouseMove, QPoint(26, 25)); // 7: a drag
        QVERIFY(button.dragging());
        QVERIFY(!button.drag_ready());
        // Drag to near the top of the screen and let go.
        const QRect screen = FloatingButton::screen_rect();
        const QPoint target = screen.topLeft() + QPoint(screen.width() / 2, 30);
        button.move(target);
        send_mouse(&button, QEvent::MouseButtonRelease, QPoint(22, 22), Qt::NoButton);
        QCOMPARE(edges.count(), 1);
        QCOMPARE(edges.at(0).at(0).toString(), s("top"));
        QCOMPARE(button.edge, s("top"));
        QCOMPARE(button.y(), screen.top() - 22);
        QVERIFY(!button.click_timer()->isActive());
    }

    void release_outside_without_drag_does_nothing()
    {
        FloatingButton button;
        button.show();
        QSignalSpy edges(&button, &FloatingButton::edge_changed);
        send_mouse(&button, QEvent::MouseButtonPress, QPoint(20, 20));
        send_mouse(&button, QEvent::MouseButtonRelease, QPoint(60, 10), Qt::NoButton);
        QVERIFY(!button.click_timer()->isActive());
        QCOMPARE(edges.count(), 0);
    }

    void edge_menu()
    {
        FloatingButton button(s("left"), 0.3);
        QSignalSpy edges(&button, &FloatingButton::edge_changed);
        QSignalSpy activated(&button, &FloatingButton::activated);
        std::unique_ptr<QMenu> menu(FloatingButtonProbe::build_menu(button, nullptr));
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 6);
        QCOMPARE(actions.at(0)->text(), s("贴右边"));
        QVERIFY(actions.at(1)->isChecked());
        QVERIFY(!actions.at(0)->isChecked());
        QVERIFY(actions.at(4)->isSeparator());
        QCOMPARE(actions.at(5)->text(), s("打开面板"));
        actions.at(1)->trigger(); // the current edge: nothing
        QCOMPARE(edges.count(), 0);
        actions.at(3)->trigger();
        QCOMPARE(edges.count(), 1);
        QCOMPARE(button.edge, s("bottom"));
        QCOMPARE(button.ratio, 0.3);
        actions.at(5)->trigger();
        QCOMPARE(activated.count(), 1);
        button.set_edge(s("nowhere"));
        QCOMPARE(edges.count(), 1);
    }

    // ---- the window ----
    void expand_and_collapse()
    {
        test::TempDatabase db;
        EdgeWindow window(*db);
        QVERIFY(!window.isVisible());
        QVERIFY(window.button()->isVisible());
        QCOMPARE(window.windowTitle(), s("墨檐"));
        QCOMPARE(window.findChild<QWidget*>(s("appFooter"))->property("text").toString(), s("墨檐  v1.0.0"));

        window.button()->activated();
        QVERIFY(window.is_expanded());
        QVERIFY(window.isVisible());
        QVERIFY(!window.button()->isVisible());
        QVERIFY(EdgeWindowProbe::hover_timer(window)->isActive());
        QCOMPARE(EdgeWindowProbe::animation(window)->endValue().toRect(), window.target_rect());

        // Expanding again only cancels a pending collapse.
        EdgeWindowProbe::collapse_timer(window)->start();
        const QRect geometry = window.geometry();
        window.expand();
        QVERIFY(!EdgeWindowProbe::collapse_timer(window)->isActive());
        QCOMPARE(window.geometry(), geometry);

        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        QCOMPARE(window.geometry(), window.target_rect());
        window.collapse();
        QVERIFY(!window.isVisible());
        QVERIFY(window.button()->isVisible());
        QVERIFY(!EdgeWindowProbe::hover_timer(window)->isActive());
    }

    void hover_watch_rules()
    {
        test::TempDatabase db;
        EdgeWindow window(*db);
        window.expand();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);

        QCursor::setPos(window.geometry().center());
        EdgeWindowProbe::hover_tick(window);
        QVERIFY(!EdgeWindowProbe::collapse_timer(window)->isActive());

        const QRect screen = EdgeWindow::screen_rect();
        QCursor::setPos(screen.topLeft() + QPoint(5, 5)); // outside, away from the window
        EdgeWindowProbe::hover_tick(window);
        QVERIFY(EdgeWindowProbe::collapse_timer(window)->isActive());

        // An open popup keeps the panel out.
        QMenu menu;
        menu.addAction(s("菜单项"));
        menu.popup(screen.topLeft() + QPoint(400, 400));
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        EdgeWindowProbe::hover_tick(window);
        QVERIFY(!EdgeWindowProbe::collapse_timer(window)->isActive());
        // An item chosen in a submenu hanging below the panel: it stays after the
        // menu closes, until the pointer moves.
        QCursor::setPos(screen.topLeft() + QPoint(410, 410));
        EdgeWindowProbe::hover_tick(window);
        menu.close();
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        EdgeWindowProbe::hover_tick(window);
        QVERIFY(!EdgeWindowProbe::collapse_timer(window)->isActive());
        QCursor::setPos(screen.topLeft() + QPoint(5, 5));
        EdgeWindowProbe::hover_tick(window);
        QVERIFY(EdgeWindowProbe::collapse_timer(window)->isActive());
        EdgeWindowProbe::collapse_timer(window)->stop();

        // So does a modal dialog.
        QDialog dialog;
        dialog.setModal(true);
        dialog.show();
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        EdgeWindowProbe::hover_tick(window);
        QVERIFY(!EdgeWindowProbe::collapse_timer(window)->isActive());
        dialog.close();
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

        // Whatever was chosen there, the panel waits for the pointer to move on.
        EdgeWindowProbe::hover_tick(window);
        QVERIFY(!EdgeWindowProbe::collapse_timer(window)->isActive());
        QCursor::setPos(screen.topLeft() + QPoint(6, 5));
        EdgeWindowProbe::hover_tick(window);
        QVERIFY(EdgeWindowProbe::collapse_timer(window)->isActive());
        EdgeWindowProbe::collapse_timer(window)->stop();
        window.collapse(); // what the timer's timeout does
        QVERIFY(!window.is_expanded());
    }

    // At start only the docked button shows: the search is built when first opened.
    void search_is_built_when_first_opened()
    {
        test::TempDatabase db;
        EdgeWindow window(*db);
        QVERIFY(!window.search_panel()->findChild<QLineEdit*>());
        window.show_search(s("ab"));
        QLineEdit* field = window.search_panel()->findChild<QLineEdit*>();
        QVERIFY(field);
        QCOMPARE(field->text(), s("ab"));
        QVERIFY(window.search_panel()->is_open());
    }

    // Across, tiles sit TILE_GAP apart, as the panel's width is computed; what the
    // width leaves over is shared by both sides, not left empty at the right.
    void tiles_fill_the_favourites_width_data()
    {
        QTest::addColumn<int>("columns");
        for (int columns = 1; columns <= 4; ++columns)
            QTest::addRow("%d columns", columns) << columns;
    }
    void tiles_fill_the_favourites_width()
    {
        QFETCH(int, columns);
        test::TempDatabase db;
        db->set_setting(s("columns"), QString::number(columns));
        EdgeWindow window(*db);
        window.expand();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        PanelA* panel = window.panel_a();
        QVERIFY(panel->width() >= panel_width(columns)); // one column: the top bar asks for more
        int left = panel->width(), right = 0;
        QList<int> xs;
        for (SlotTile* tile : panel->tiles()) {
            const QRect r(tile->mapTo(panel, QPoint(0, 0)), tile->size());
            left = std::min(left, r.left());
            right = std::max(right, r.right() + 1);
            if (!xs.contains(r.left()))
                xs.append(r.left());
        }
        std::sort(xs.begin(), xs.end());
        QCOMPARE(xs.size(), columns);
        for (int i = 1; i < xs.size(); ++i)
            QCOMPARE(xs.at(i) - xs.at(i - 1), TILE_W + TILE_GAP);
        QVERIFY2(std::abs(left - (panel->width() - right)) <= 1,
                 qPrintable(s("left %1, right %2").arg(left).arg(panel->width() - right)));
    }

    // The window slides under a pointer that stays put: Qt sees no mouse move, so
    // the tile it passed on the way must not stay lit, and the one under it lights.
    void hover_follows_the_pointer_after_the_slide()
    {
        test::TempDatabase db;
        EdgeWindow window(*db);
        window.expand();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        const QList<SlotTile*> tiles = window.panel_a()->tiles();
        QVERIFY(tiles.size() >= 2);
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(tiles.at(1), &enter); // lit while passing by
        QVERIFY(tiles.at(1)->hovered());
        QCursor::setPos(tiles.at(0)->mapToGlobal(tiles.at(0)->rect().center()));
        EdgeWindowProbe::after_animation(window);
        QVERIFY(tiles.at(0)->hovered());
        QVERIFY(!tiles.at(1)->hovered());
    }

    void close_only_collapses_until_quit()
    {
        test::TempDatabase db;
        EdgeWindow window(*db);
        window.expand();
        QVERIFY(!window.close());
        QVERIFY(!window.is_expanded());
        QVERIFY(window.button()->isVisible());
    }

    void toggle_maximize_while_collapsed_expands()
    {
        test::TempDatabase db;
        EdgeWindow window(*db);
        window.toggle_maximize();
        QVERIFY(window.is_maximized());
        QVERIFY(window.is_expanded());
        QCOMPARE(window.expanded_width(), 998);
        QCOMPARE(EdgeWindowProbe::animation(window)->endValue().toRect(), window.target_rect());
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        QVERIFY(window.panel_b()->isVisible());
        window.toggle_maximize(); // shrinking: Panel B stays until the slide ends
        QVERIFY(window.panel_b()->isVisible());
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        QVERIFY(!window.panel_b()->isVisible());
        window.toggle();
        QVERIFY(!window.is_expanded());
        window.toggle();
        QVERIFY(window.is_expanded());
    }

    void maximized_on_a_narrow_screen_panels_do_not_overlap_data()
    {
        QTest::addColumn<QString>("columns");
        QTest::newRow("2 columns") << s("2");
        QTest::newRow("4 columns") << s("4");
    }

    void maximized_on_a_narrow_screen_panels_do_not_overlap()
    {
        QFETCH(QString, columns);
        test::TempDatabase db;
        db->set_setting(s("columns"), columns);
        db->set_setting(s("start_maximized"), s("1"));
        const qint64 category = db->add_category(s("C"));
        for (int i = 0; i < 40; ++i)
            db->add_bookmark(category, s("T%1").arg(i), s("https://t%1.example/").arg(i));
        EdgeWindow window(*db);
        const QRect screen = EdgeWindow::screen_rect();
        QVERIFY2(screen.width() < window.expanded_width(), "the test screen must be narrower than both panels");
        window.panel_b()->reload();
        window.panel_b()->show_category(category);
        window.expand();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        window.layout()->activate();
        // The work area keeps a margin free at the far side, for the pointer to leave by.
        QCOMPARE(window.width(), screen.width() - EdgeWindow::MAXIMIZED_MARGIN);
        QVERIFY(screen.contains(window.geometry()));
        const QRect a = window.panel_a()->geometry();
        const QRect b = window.panel_b()->geometry();
        QVERIFY2(!a.intersects(b), qPrintable(QStringLiteral("A %1 B %2").arg(a.x()).arg(b.right())));
        QVERIFY(window.rect().contains(a));
        QVERIFY(window.rect().contains(b));
        // Panel A keeps its columns; Panel B takes what is left, down to its least width.
        QCOMPARE(a.width(), panel_width(columns.toInt()));
        QCOMPARE(b.width(), std::max(EdgeWindow::PANEL_B_MIN_WIDTH, window.width() - a.width() - 12));
        // Its tiles take fewer columns rather than a sideways scroll bar, and every line can be scrolled to.
        BookmarkGrid* grid = window.panel_b()->grid();
        auto* area = qobject_cast<QScrollArea*>(grid->parentWidget()->parentWidget());
        QVERIFY(area);
        QCoreApplication::processEvents();
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        QVERIFY2(grid->columns() < BookmarkGrid::COLUMNS, qPrintable(QString::number(grid->columns())));
        QCOMPARE(grid->height(), grid->heightForWidth(grid->width()));
    }

    // Without a compositor a translucent window's unpainted parts show black: the
    // button and the panel window are cut to what they paint; with one, they are not.
    void windows_take_their_shape_without_a_compositor_data()
    {
        QTest::addColumn<bool>("see_through");
        QTest::newRow("composited") << true;
        QTest::newRow("no compositor") << false;
    }

    void windows_take_their_shape_without_a_compositor()
    {
        QFETCH(bool, see_through);
        test::FakePlatform fake;
        fake.translucent = see_through;
        test::TempDatabase db;
        EdgeWindow window(*db);
        FloatingButton* button = window.button();
        QVERIFY(button->isVisible());
        window.expand();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        QCOMPARE(button->mask().isEmpty(), see_through);
        QCOMPARE(window.mask().isEmpty(), see_through);
        if (see_through)
            return;
        const QRegion disc = button->mask();
        QVERIFY(disc.contains(QPoint(FloatingButton::HALF - 5, FloatingButton::HALF)));
        QVERIFY(!disc.contains(QPoint(0, 0)));
        QVERIFY(covers_what_it_paints(button));
        const QRegion shape = window.mask();
        // The shape leaves the last column and row free; the corners are cut.
        QCOMPARE(shape.boundingRect(), window.rect().adjusted(0, 0, -1, -1));
        QVERIFY(!shape.contains(QPoint(0, 0)));
        QVERIFY(!shape.contains(QPoint(window.width() - 2, window.height() - 2)));
        QVERIFY(shape.contains(QPoint(window.width() / 2, 0)));
        QVERIFY(shape.contains(window.rect().center()));
        QVERIFY(covers_what_it_paints(&window));
    }

    // The shape of a rounded window, worked out from a small square, is the shape
    // it paints at its full size, at every size a window can take.
    void banded_shape_is_the_painted_one_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("panel") << QSize(256, 541);
        QTest::newRow("maximized") << QSize(1800, 1000);
        QTest::newRow("half slid out") << QSize(128, 541);
        QTest::newRow("smaller than the square") << QSize(20, 25);
        QTest::newRow("narrow") << QSize(31, 600);
        QTest::newRow("flat") << QSize(600, 29);
    }

    void banded_shape_is_the_painted_one()
    {
        QFETCH(QSize, size);
        constexpr int RADIUS = 12;
        const auto paint = [](QPainter& painter, QSize at) {
            painter.setPen(QPen(Qt::gray, 1));
            painter.setBrush(Qt::white);
            painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(at)).adjusted(0, 0, -2, -2), RADIUS, RADIUS);
        };
        const QRegion whole = window_shape::painted_region(size, [&](QPainter& p) { paint(p, size); });
        const QRegion banded = window_shape::banded_region(size, RADIUS + 2, paint);
        QVERIFY(!whole.isEmpty());
        QCOMPARE(banded.xored(whole), QRegion());
    }

    // Without a compositor the button is cut to the half-disc it paints, at rest
    // and while it is dragged, at every edge: the half beyond the edge shows nothing.
    void dragged_button_keeps_its_half_disc_shape_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QPoint>("beyond"); // a point of the full circle in the unpainted half
        QTest::newRow("right") << s("right") << QPoint(36, 22);
        QTest::newRow("left") << s("left") << QPoint(8, 22);
        QTest::newRow("top") << s("top") << QPoint(22, 8);
        QTest::newRow("bottom") << s("bottom") << QPoint(22, 36);
    }

    void dragged_button_keeps_its_half_disc_shape()
    {
        QFETCH(QString, edge);
        QFETCH(QPoint, beyond);
        test::FakePlatform fake;
        fake.translucent = false;
        FloatingButton button(edge);
        button.show();
        QVERIFY(covers_what_it_paints(&button));
        QVERIFY(!button.mask().contains(beyond));
        const QPoint start(22, 22);
        send_mouse(&button, QEvent::MouseButtonPress, start, Qt::LeftButton);
        send_mouse(&button, QEvent::MouseMove, start + QPoint(20, 20), Qt::LeftButton);
        QVERIFY(button.dragging());
        QCOMPARE(button.disc_radius(), FloatingButton::SIZE / 2 - 1);
        const QPoint mirrored = QPoint(44, 44) - beyond; // the same point in the painted half
        QVERIFY(button.mask().contains(mirrored));
        QVERIFY(!button.mask().contains(beyond));
        QVERIFY(covers_what_it_paints(&button));
        send_mouse(&button, QEvent::MouseButtonRelease, start + QPoint(20, 20), Qt::NoButton);
        QVERIFY(covers_what_it_paints(&button));
    }

    // The desktop's handler, started, finds no browser and ends with status 3: the
    // report comes from another thread and the user is told, as for any failed launch.
    void late_launch_failure_is_said()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        Application app(*db);
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Ok);
        std::thread([]() { platform::report_launch_failure("xdg-open", "https://example.com/", 3); }).join();
        QTRY_COMPARE(message_box::answered().size(), 1);
        QVERIFY(message_box::answered().first().text.startsWith(s("无法打开：系统没有能打开它的程序")));
        message_box::clear();
    }

    // A note shown as a dialog closes is hidden by the activation that moves back to
    // the panel; it comes back, and stays until the user goes on.
    void note_after_a_dialog_stays()
    {
        test::TempDatabase db;
        EdgeWindow window(*db);
        window.show_panel();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        QDialog dialog(&window);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString text = s("已添加到隐藏分类「私人」，输入密码后可见");
        show_note(&window, text);
        dialog.close();
        QToolTip::hideText(); // what the activation moving back does
        QTRY_VERIFY(QToolTip::isVisible() && QToolTip::text() == text);
        QVERIFY(note_held());
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, s("a"));
        QApplication::sendEvent(&window, &press);
        QTRY_VERIFY(!note_held());
        QToolTip::hideText();
    }

    // A dialog opened while the panel is in (from the tray) sits in the middle of
    // the work area, with the panel out beside it; never over the docked button.
    void dialogs_open_clear_of_the_button_and_the_panel()
    {
        test::TempDatabase db;
        EdgeWindow window(*db);
        const QRect area = window.button()->screen()->availableGeometry();
        QDialog dialog(&window);
        dialog.resize(220, 160);
        const auto frame = [&dialog]() { return QRect(dialog.pos(), dialog.size() + QSize(16, 48)); };
        modal::place(dialog);
        QVERIFY((frame().center() - area.center()).manhattanLength() <= 2);
        QVERIFY(!frame().intersects(window.button()->frameGeometry()));
        window.show_panel();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        QVERIFY(window.isVisible());
        modal::place(dialog);
        QVERIFY(area.contains(frame()));
        QVERIFY(!frame().intersects(window.frameGeometry()));
        QVERIFY(!frame().intersects(window.button()->frameGeometry()));
        // Too wide for the room beside the panel: in the middle, over it.
        dialog.resize(area.width() - 100, 160);
        modal::place(dialog);
        QVERIFY(area.contains(frame()));
        QVERIFY(!frame().intersects(window.button()->frameGeometry()));

        // A box over a dialog stands over the dialog's middle, not beside it.
        dialog.resize(400, 300);
        dialog.move(area.left() + 40, area.top() + 60);
        dialog.show();
        QDialog box(&dialog);
        box.resize(200, 100);
        modal::place(box);
        const QPoint box_centre = QRect(box.pos(), box.size() + QSize(16, 48)).center();
        QVERIFY2((box_centre - dialog.frameGeometry().center()).manhattanLength() <= 30,
                 qPrintable(QStringLiteral("%1,%2").arg(box_centre.x()).arg(box_centre.y())));
    }

    void button_position_is_stored()
    {
        test::TempDatabase db;
        db->set_setting(s("float_edge"), s("nowhere"));
        db->set_setting(s("float_ratio"), s("abc"));
        EdgeWindow window(*db);
        QCOMPARE(window.button()->edge, s("right"));
        QCOMPARE(window.button()->ratio, 0.5);
        window.button()->set_edge(s("left"));
        QCOMPARE(db->get_setting(s("float_edge")), s("left"));
        QCOMPARE(db->get_setting(s("float_ratio")), s("0.5000"));
    }

    void detection_replaces_the_cached_list()
    {
        // A home with one Firefox profile and no browser program on PATH.
        QTemporaryDir home;
        QDir().mkpath(home.filePath(s(".mozilla/firefox/abc.default")));
        test::write_file(home.filePath(s(".mozilla/firefox/abc.default/places.sqlite")), "x");
        const QByteArray old_home = qgetenv("HOME");
        const QByteArray old_path = qgetenv("PATH");
        qputenv("HOME", home.path().toUtf8());
        qputenv("PATH", home.path().toUtf8());
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", old_home);
            qputenv("PATH", old_path);
        });
        test::TempDatabase db;
        db->save_browsers({{s("firefox"), s("Mozilla Firefox"), s("/usr/bin/firefox"), QString()},
                           {s("gone"), s("Gone Browser"), QString(), QString()}});
        Application app(*db);
        EdgeWindow& window = app.window();
        window.panel_a()->set_browsers(cached_browsers(*db));
        QCOMPARE(window.panel_a()->browser_box()->count(), 3);
        app.browser_detection()->start();
        QTRY_COMPARE(window.panel_a()->browser_box()->count(), 2);
        QVERIFY(app.browser_detection()->worker()->wait(5000));
        QCOMPARE(window.panel_a()->browser_box()->itemText(1), s("Mozilla Firefox（未找到程序）"));
        const auto rows = db->list_browsers(); // the cache keeps what is no longer found
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).exe_path, QString());
        QCOMPARE(rows.at(0).bookmark_file,
                 home.filePath(s(".mozilla/firefox/abc.default/places.sqlite")));
    }

    void sync_timer_settings_data()
    {
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("minutes"); // 0: stopped
        QTest::newRow("5 means 10") << s("1") << s("5") << s("3") << 10;
        QTest::newRow("letters mean 60") << s("1") << s("abc") << s("3") << 60;
        QTest::newRow("empty means 60") << s("1") << QString() << s("3") << 60;
        QTest::newRow("90") << s("1") << s("90") << s("3") << 90;
        QTest::newRow("no category") << s("1") << s("30") << QString() << 0;
        QTest::newRow("bad category") << s("1") << s("30") << s("x") << 0;
        QTest::newRow("off") << s("0") << s("30") << s("3") << 0;
    }

    void sync_timer_settings()
    {
        QFETCH(QString, enabled);
        QFETCH(QString, interval);
        QFETCH(QString, category);
        QFETCH(int, minutes);
        test::TempDatabase db;
        db->set_setting(s("sync_enabled"), enabled);
        db->set_setting(s("sync_interval_min"), interval);
        db->set_setting(s("sync_category_id"), category);
        db->set_setting(s("sync_browser"), s("chrome"));
        Application app(*db);
        EdgeWindow& window = app.window();
        QCOMPARE(app.sync_scheduler()->timer()->isActive(), minutes != 0);
        if (minutes)
            QCOMPARE(app.sync_scheduler()->timer()->interval(), minutes * 60000);
    }

    // After un-maximizing the window has exactly the favourites' width, at its edge,
    // whether the slide ran to its end or was cut short.
    void unmaximize_restores_the_narrow_window_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<bool>("animated");
        for (const char* edge : {"right", "left", "top", "bottom"}) {
            QTest::addRow("%s, animated", edge) << s(edge) << true;
            QTest::addRow("%s, cut short", edge) << s(edge) << false;
        }
    }

    void unmaximize_restores_the_narrow_window()
    {
        QFETCH(QString, edge);
        QFETCH(bool, animated);
        test::TempDatabase db;
        db->set_setting(s("float_edge"), edge);
        EdgeWindow window(*db);
        window.expand();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        window.toggle_maximize();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        QCOMPARE(window.geometry(), window.target_rect());
        window.toggle_maximize();
        if (animated) {
            EdgeWindowProbe::animation(window)->setCurrentTime(EdgeWindowProbe::animation(window)->duration());
        } else {
            EdgeWindowProbe::animation(window)->stop();
        }
        EdgeWindowProbe::after_animation(window);
        QCOMPARE(window.expanded_width(), 256);
        QCOMPARE(window.geometry(), window.target_rect());
        QVERIFY(window.screen_rect().contains(window.geometry()));
    }

    // The slide starts from the half nearest the edge at every edge: no minimum
    // size may stretch that start back to the whole window.
    void slide_starts_from_half_at_every_edge_data()
    {
        QTest::addColumn<QString>("edge");
        for (const char* edge : {"right", "left", "top", "bottom"})
            QTest::newRow(edge) << s(edge);
    }

    void slide_starts_from_half_at_every_edge()
    {
        QFETCH(QString, edge);
        test::TempDatabase db;
        db->set_setting(s("float_edge"), edge);
        EdgeWindow window(*db);
        window.expand();
        QCOMPARE(EdgeWindowProbe::animation(window)->startValue().toRect(), EdgeWindow::start_rect(window.target_rect(), edge));
        QCOMPARE(window.geometry(), EdgeWindow::start_rect(window.target_rect(), edge));
    }

    // An ad bar never widens a panel; it makes the window taller, kept on the screen.
    void ad_bar_keeps_the_window_on_the_screen_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<double>("ratio");
        QTest::newRow("right, low") << s("right") << 1.0;
        QTest::newRow("bottom") << s("bottom") << 0.5;
        QTest::newRow("top") << s("top") << 0.5;
    }

    void ad_bar_keeps_the_window_on_the_screen()
    {
        QFETCH(QString, edge);
        QFETCH(double, ratio);
        test::TempDatabase db;
        db->set_setting(s("float_edge"), edge);
        db->set_setting(s("float_ratio"), QString::number(ratio));
        db->set_setting(s("ad_a_link"), s("https://ads.example/") + QString(60, QLatin1Char('x')));
        EdgeWindow window(*db);
        window.panel_a()->reload();
        window.expand();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        QCOMPARE(window.expanded_height(), EdgeWindow::WINDOW_HEIGHT + EdgeWindow::AD_BAR_HEIGHT);
        QCOMPARE(window.width(), 256); // the text is elided, not widening
        QCOMPARE(window.geometry(), window.target_rect());
        QVERIFY(window.screen_rect().contains(window.geometry()));
        const QRect small(0, 0, 800, 560);
        const QRect kept = EdgeWindow::target_rect(edge, ratio, 256, small, EdgeWindow::WINDOW_HEIGHT + 44);
        QVERIFY(small.contains(kept));
    }

    // A panel asked for (tray, second start) stays until the pointer has been in
    // and left, the window lost the activation, or Esc.
    void explicit_show_survives_the_hover_watch()
    {
        test::TempDatabase db;
        EdgeWindow window(*db);
        QCursor::setPos(5, 5); // far from the window
        window.show_panel();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        QVERIFY(!window.frameGeometry().contains(QCursor::pos()));
        for (int i = 0; i < 5; ++i)
            EdgeWindowProbe::hover_tick(window);
        QVERIFY(!EdgeWindowProbe::collapse_timer(window)->isActive());
        QVERIFY(window.is_expanded());
        // The pointer comes and goes: now it collapses as usual.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(window.mapToGlobal(QPoint(10, 10))));
        QApplication::sendEvent(&window, &enter);
        EdgeWindowProbe::hover_tick(window);
        QVERIFY(EdgeWindowProbe::collapse_timer(window)->isActive());

        window.collapse();
        window.show_panel();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&window, &escape);
        QVERIFY(!window.is_expanded());
    }

    // A cloud call waits in a nested event loop; a sync run that falls due then
    // (database writes, notes) waits until the call has returned.
    void sync_due_during_a_cloud_call_runs_after_it()
    {
        test::TempDatabase db;
        const qint64 category = db->add_category(s("同步"));
        db->set_setting(s("sync_enabled"), s("1"));
        db->set_setting(s("sync_category_id"), category);
        db->set_setting(s("sync_browser"), s("no-such-browser"));
        Application app(*db);
        EdgeWindow& window = app.window();
        test::CloudServer server;
        server.queue_silence();
        show_note(&window, s("before"));
        QString note_inside;
        app.sync_scheduler()->timer()->start(1);
        QTimer::singleShot(200, [&]() { note_inside = last_note(); });
        const CloudResult result = CloudClient(server.base_url(), 600).query_user(s("1"), s("pw"));
        QVERIFY(!result.ok);
        QCOMPARE(note_inside, s("before")); // nothing ran inside the call
        QTRY_VERIFY(last_note().startsWith(s("自动同步失败")));
    }
};

QTEST_MAIN(TestEdgeWindow)
#include "test_edge_window.moc"
