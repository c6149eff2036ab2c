/*
 * Works out where the window goes from an edge name, a ratio and a work area: its expanded
 * rectangle, the half of it a slide starts from, and the area for the maximized state. An edge
 * name other than left, top or bottom counts as right throughout. Only screen_rect() looks outside
 * its arguments; it asks the button, so window and button use the same area.
 */
#include "ui/window/edge_window.h"

#include "ui/window/float_button.h"

#include <algorithm>

// Where the window goes: pure functions of the edge, the ratio and the screen.

namespace linkory {

QRect EdgeWindow::screen_rect() { return FloatingButton::screen_rect(); }

QRect EdgeWindow::target_rect(const QString& edge, double ratio, int expanded_width, const QRect& s, int expanded_height)
{
    // Kept on the screen like any expansion, also when an ad bar makes it taller.
    const int width = std::max(MIN_SIZE, std::min(expanded_width, s.width()));
    // MIN_SIZE wins over the screen: a work area 200 high still gives a height of 240.
    const int height = std::max(MIN_SIZE, std::min(expanded_height, s.height()));
    int x = s.left() + s.width() - width;
    // The ratio spreads the free space, not the whole height: 541 in an area 1041 high leaves 500,
    // so 0.5 puts the top 250 down.
    int y = s.top() + static_cast<int>((s.height() - height) * ratio);
    if (edge == QLatin1String("left")) {
        x = s.left();
    } else if (edge == QLatin1String("top")) {
        x = s.left() + static_cast<int>((s.width() - width) * ratio);
        y = s.top();
    } else if (edge == QLatin1String("bottom")) {
        x = s.left() + static_cast<int>((s.width() - width) * ratio);
        y = s.top() + s.height() - height;
    }
    // The lower bound wins on a screen smaller than the window.
    x = std::max(s.left(), std::min(x, s.left() + s.width() - width));
    y = std::max(s.top(), std::min(y, s.top() + s.height() - height));
    return QRect(x, y, width, height);
}

QRect EdgeWindow::start_rect(const QRect& target, const QString& edge)
{
    const int half_w = std::max(1, target.width() / 2);
    const int half_h = std::max(1, target.height() / 2);
    if (edge == QLatin1String("left"))
        return QRect(target.x(), target.y(), half_w, target.height());
    if (edge == QLatin1String("top"))
        return QRect(target.x(), target.y(), target.width(), half_h);
    if (edge == QLatin1String("bottom"))
        return QRect(target.x(), target.y() + half_h, target.width(), half_h);
    return QRect(target.x() + half_w, target.y(), half_w, target.height());
}

// The margin comes off the side opposite the edge, so the docked side stays flush.
QRect EdgeWindow::maximized_area(const QRect& s, const QString& edge)
{
    if (edge == QLatin1String("left"))
        return s.adjusted(0, 0, -MAXIMIZED_MARGIN, 0);
    if (edge == QLatin1String("top"))
        return s.adjusted(0, 0, 0, -MAXIMIZED_MARGIN);
    if (edge == QLatin1String("bottom"))
        return s.adjusted(0, MAXIMIZED_MARGIN, 0, 0);
    return s.adjusted(MAXIMIZED_MARGIN, 0, 0, 0);
}

} // namespace linkory
