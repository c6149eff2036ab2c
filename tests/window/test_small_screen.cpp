// The window and the category menus on a small screen at 150 %: 1366×768 on
// Qt's offscreen platform, 910×512 in the program's pixels.
#include "core/shell/config.h"
#include "core/store/db.h"
#include "ui/panels/category_bar.h"
#include "ui/panels/panel_b.h"
#include "ui/shell/modal.h"
#include "ui/window/edge_window.h"
#include "ui/window/float_button.h"

#include "support/edge_window_probe.h"
#include "support/fake_platform.h"
#include "support/test_support.h"

#include <QApplication>
#include <QFile>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace linkory;
using test::s;

namespace {

// The menu `open` shows, popped up at `at` as a user would see it: its geometry.
QRect shown_menu_geometry(const std::function<void()>& open, const QPoint& at)
{
    // Stays a null rectangle if `open` never shows a menu or the menu is not exposed in time, so
    // callers must check isValid() before trusting it.
    QRect geometry;
    // Stands in for the user while `open` runs: the menu is popped up without blocking, measured
    // once it is exposed, then hidden. Returning nullptr reports that no action was chosen.
    modal::set_menu_handler([&](QMenu& menu) -> QAction* {
        menu.popup(at);
        if (QTest::qWaitForWindowExposed(&menu))
            geometry = menu.geometry();
        menu.hide();
        return nullptr;
    });
    open();
    // The handler captures this function's locals by reference, so it has to be cleared before
    // they go out of scope.
    modal::set_menu_handler({});
    return geometry;
}

} // namespace

// Depends on the screen that main() sets up before the application starts. The window tests each
// build their own platform, database and window, so no settings or categories carry over between
// them.
class TestSmallScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void screen_is_small()
    {
        const QRect screen = EdgeWindow::screen_rect();
        // 768 / 1.5 is exactly 512, but 1366 / 1.5 is about 910.67, so the width may come out as
        // 910 or 911 depending on rounding.
        QVERIFY2(qAbs(screen.width() - 910) <= 1 && screen.height() == 512,
                 qPrintable(s("%1x%2").arg(screen.width()).arg(screen.height())));
    }

    void maximized_window_leaves_room_to_leave_it_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::newRow("right") << s("right");
        QTest::newRow("left") << s("left");
        QTest::newRow("top") << s("top");
        QTest::newRow("bottom") << s("bottom");
    }

    void maximized_window_leaves_room_to_leave_it()
    {
        QFETCH(QString, edge);
        test::FakePlatform platform;
        test::TempDatabase db;
        db->set_setting(s("start_maximized"), s("1"));
        db->set_setting(s("edge"), edge);
        EdgeWindow window(*db);
        window.button()->set_edge(edge);
        const QRect screen = EdgeWindow::screen_rect();
        window.expand();
        // The animation is cut short and its follow-up step called directly, so the geometry below
        // is read without waiting for it to run.
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        const QRect at = window.geometry();
        QVERIFY2(screen.contains(at), qPrintable(s("%1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())));
        // A free band of the work area on the side away from the edge.
        QRect free = screen;
        // QRect edges are inclusive, hence the one pixel steps. With a screen from x = 0 and a
        // window whose left is 40, the free band ends at 39 and is 40 wide.
        if (edge == s("right"))
            free.setRight(at.left() - 1);
        else if (edge == s("left"))
            free.setLeft(at.right() + 1);
        else if (edge == s("top"))
            free.setTop(at.bottom() + 1);
        else
            free.setBottom(at.top() - 1);
        // The band is measured across the edge's direction: width for right and left, height for
        // top and bottom.
        const bool sideways = edge == s("right") || edge == s("left");
        QVERIFY2((sideways ? free.width() : free.height()) >= 32,
                 qPrintable(s("%1x%2").arg(free.width()).arg(free.height())));
        window.collapse();
    }

    // 35 categories: the bar shows whole buttons, "更多" is one column that fits
    // the screen and scrolls.
    void long_category_menus_stay_on_the_screen()
    {
        test::FakePlatform platform;
        test::TempDatabase db;
        db->set_setting(s("start_maximized"), s("1"));
        QList<qint64> ids;
        for (int i = 0; i < 35; ++i)
            ids << db->add_category(s("第%1个分类").arg(i + 1));
        EdgeWindow window(*db);
        window.expand();
        EdgeWindowProbe::animation(window)->stop();
        EdgeWindowProbe::after_animation(window);
        // Pending layout work and posted events are handled first, so the bar is measured at its
        // final size.
        window.layout()->activate();
        QCoreApplication::processEvents();
        const QRect screen = EdgeWindow::screen_rect();
        CategoryBar* bar = window.panel_b()->category_bar();
        QVERIFY(bar->overflows());
        QToolButton* more = bar->more_button();
        QVERIFY(more->isVisible());
        // Mapped to global coordinates, because the screen rectangle is global too.
        const QRect bar_area(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        QVERIFY(screen.contains(bar_area));
        for (qint64 id : bar->shown_ids()) {
            QPushButton* button = bar->button(id);
            // right() is the last pixel inside the button, so the strict comparison rules out even
            // a one pixel overlap with the "more" button.
            QVERIFY(button->geometry().right() < more->geometry().left());
        }

        // Anchored at the bottom left corner of the "more" button, as a drop-down would be.
        const QRect menu = shown_menu_geometry([&]() { bar->show_more_menu(); },
                                               more->mapToGlobal(QPoint(0, more->height())));
        QVERIFY(menu.isValid());
        QVERIFY2(screen.contains(menu), qPrintable(s("%1,%2 %3x%4").arg(menu.x()).arg(menu.y()).arg(menu.width()).arg(menu.height())));
        // Half of a 910 pixel screen is 455; a menu wrapped into several columns would grow in
        // width instead of scrolling.
        QVERIFY2(menu.width() < screen.width() / 2, qPrintable(QString::number(menu.width()))); // one column
        window.collapse();
    }
};

int main(int argc, char** argv)
{
    // A screen of 1366×768 at 150 %, before the application reads its platform.
    static QTemporaryDir dir;
    // The directory is static, so the file in it exists until the program exits.
    QFile config(dir.filePath(QStringLiteral("screens.json")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    // The screen itself has a ratio of 1, which leaves the whole 150 % to QT_SCALE_FACTOR below.
    config.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1366, "height": 768,
                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closing flushes the JSON to disk, where the platform plugin reads it when QApplication is
    // constructed.
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toUtf8());
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    TestSmallScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_small_screen.moc"
