#include "ui/shell/modal.h"

#include <QCursor>
#include <QDialog>
#include <QDrag>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace linkory::modal {

namespace {
// Window frame sizes assumed before a window manager has framed the window.
constexpr int FRAME_TOP = 40;
constexpr int FRAME_SIDE = 8;
const QString SCROLL_NAME = QStringLiteral("fitToScreenScroll");

std::function<int(QDialog&)> g_dialog;
std::function<QAction*(QMenu&)> g_menu;
std::function<Qt::DropAction(QDrag&)> g_drag;
std::function<QString(const QString&)> g_file;
} // namespace

int exec(QDialog& dialog)
{
    if (g_dialog)
        return g_dialog(dialog);
    fit_to_screen(dialog);
    place(dialog);
    return dialog.exec();
}

namespace {

QScreen* screen_of(const QWidget& window)
{
    QScreen* screen = nullptr;
    if (QWidget* parent = window.parentWidget())
        screen = parent->window()->screen();
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen;
}

// Room kept free along the work area's edges, where the docked button sits half
// out of the screen.
constexpr int EDGE_ROOM = 24;

} // namespace

void place(QWidget& window)
{
    const QScreen* screen = screen_of(window);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize inner = window.testAttribute(Qt::WA_Resized) ? window.size()
                                                              : window.sizeHint().expandedTo(window.minimumSize());
    const QSize outer = inner + QSize(2 * FRAME_SIDE, FRAME_TOP + FRAME_SIDE);
    QRect frame(QPoint(0, 0), outer);
    frame.moveCenter(area.center());
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    if (owner && owner->isVisible() && qobject_cast<const QDialog*>(owner)) {
        // A box or dialog over a dialog stands over its middle, where the user looks.
        frame.moveCenter(owner->frameGeometry().center());
    } else if (owner && owner->isVisible()) {
        // Beside the panel that is out, on the side with the more room, if it fits there.
        const QRect panel = owner->frameGeometry();
        const int left_room = panel.left() - area.left();
        const int right_room = area.right() - panel.right();
        if (left_room >= right_room && left_room >= outer.width() + EDGE_ROOM)
            frame.moveCenter(QPoint(area.left() + left_room / 2, area.center().y()));
        else if (right_room > left_room && right_room >= outer.width() + EDGE_ROOM)
            frame.moveCenter(QPoint(panel.right() + 1 + right_room / 2, area.center().y()));
    }
    // Inside the work area, clear of its edges where there is room for that.
    const QRect inside = area.adjusted(EDGE_ROOM, EDGE_ROOM, -EDGE_ROOM, -EDGE_ROOM);
    const QRect bounds = outer.width() <= inside.width() && outer.height() <= inside.height() ? inside : area;
    frame.moveLeft(std::clamp(frame.left(), bounds.left(), std::max(bounds.left(), bounds.right() + 1 - outer.width())));
    frame.moveTop(std::clamp(frame.top(), bounds.top(), std::max(bounds.top(), bounds.bottom() + 1 - outer.height())));
    window.move(frame.topLeft());
}

void fit_to_screen(QWidget& window)
{
    const QScreen* screen = screen_of(window);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is unknown before the first show: room for a title bar and borders,
    // and for the clear band at the edges that place() keeps (the docked button's).
    const QSize room(std::max(160, area.width() - 2 * FRAME_SIDE - 2 * EDGE_ROOM),
                     std::max(120, area.height() - FRAME_TOP - FRAME_SIDE - 2 * EDGE_ROOM));
    window.ensurePolished();
    if (QLayout* layout = window.layout()) {
        layout->activate();
        const QSize least = layout->minimumSize();
        if ((least.width() > room.width() || least.height() > room.height()) && !window.findChild<QScrollArea*>(SCROLL_NAME)) {
            // Too tall (or wide) for the screen at its smallest: the content scrolls
            // inside the window rather than being squeezed or cut off.
            const QSize natural = layout->sizeHint().expandedTo(least);
            auto* content = new QWidget();
            content->setLayout(layout); // takes the layout and its widgets over
            auto* scroll = new QScrollArea(&window);
            scroll->setObjectName(SCROLL_NAME);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setWidget(content);
            auto* outer = new QVBoxLayout(&window);
            outer->setContentsMargins(0, 0, 0, 0);
            outer->addWidget(scroll);
            window.setMinimumSize(0, 0);
            window.resize((natural + QSize(scroll->verticalScrollBar()->sizeHint().width(), 0)).boundedTo(room));
            return;
        }
    }
    const QSize wanted = window.testAttribute(Qt::WA_Resized) ? window.size() : window.sizeHint();
    if (window.minimumWidth() > room.width() || window.minimumHeight() > room.height())
        window.setMinimumSize(window.minimumSize().boundedTo(room));
    const QSize size = wanted.boundedTo(room).expandedTo(window.minimumSize());
    if (size != window.size())
        window.resize(size);
}

QAction* exec(QMenu& menu, const QPoint& at) { return g_menu ? g_menu(menu) : menu.exec(at); }

Qt::DropAction exec(QDrag& drag, Qt::DropActions actions) { return g_drag ? g_drag(drag) : drag.exec(actions); }

QString open_file_name(QWidget* parent, const QString& title, const QString& dir, const QString& filter)
{
    return g_file ? g_file(title) : QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString save_file_name(QWidget* parent, const QString& title, const QString& path, const QString& filter)
{
    return g_file ? g_file(title) : QFileDialog::getSaveFileName(parent, title, path, filter);
}

void set_file_handler(std::function<QString(const QString&)> handler) { g_file = std::move(handler); }

void set_dialog_handler(std::function<int(QDialog&)> handler) { g_dialog = std::move(handler); }
void set_menu_handler(std::function<QAction*(QMenu&)> handler) { g_menu = std::move(handler); }
void set_drag_handler(std::function<Qt::DropAction(QDrag&)> handler) { g_drag = std::move(handler); }

} // namespace linkory::modal
