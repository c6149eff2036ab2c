/*
 * Draws the half-disc at the screen edge and turns pointer input into signals: activated() after a
 * hover or a single click, home_requested() after a double click, edge_changed() after a drag or a
 * menu choice. The press, move and release handlers share the press position and the drag flags,
 * while single-shot timers tell a hover, a hold and a click apart. The edge and ratio decide the
 * resting place. Changes of state end in repaint_shape(), which keeps the window's mask in step
 * with what is painted.
 */
#include "ui/window/float_button.h"

#include "core/shell/config.h"
#include "platform/platform.h"
#include "ui/hotkey/hotkey.h"
#include "ui/shell/palette.h"
#include "ui/window/window_shape.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

namespace linkory {

const QStringList& FloatingButton::EDGES()
{
    static const QStringList edges = {QStringLiteral("right"), QStringLiteral("left"), QStringLiteral("top"),
                                      QStringLiteral("bottom")};
    return edges;
}

// Matched to EDGES() by index: _build_menu() pairs the two lists, so both must keep the same order
// and length.
const QStringList& FloatingButton::EDGE_LABELS()
{
    static const QStringList labels = {QStringLiteral("贴右边"), QStringLiteral("贴左边"), QStringLiteral("贴顶部"),
                                       QStringLiteral("贴底部")};
    return labels;
}

// An unknown edge falls back to right and the ratio is clamped to 0..1, so stored values out of
// range still give a docked button.
FloatingButton::FloatingButton(const QString& initial_edge, double initial_ratio, int hover_delay, int hold_delay)
    : edge(EDGES().contains(initial_edge) ? initial_edge : QStringLiteral("right")),
      ratio(std::clamp(initial_ratio, 0.0, 1.0))
{
    setObjectName(QStringLiteral("floatButton"));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(SIZE, SIZE);
    setCursor(Qt::PointingHandCursor);
    setToolTip(APP_TITLE + QStringLiteral("：停留展开 · 按住可拖动 · 右键选择贴边"));

    m_hover_timer.setSingleShot(true);
    // Lower bounds hold for short delays too: a hover delay of 0 becomes 120 ms.
    m_hover_timer.setInterval(std::max(120, hover_delay));
    m_hold_timer.setSingleShot(true);
    m_hold_timer.setInterval(std::max(80, hold_delay));
    m_click_timer.setSingleShot(true);
    // A click is reported only once the double-click time has passed, which gives
    // mouseDoubleClickEvent() the chance to cancel it.
    m_click_timer.setInterval(std::max(200, QApplication::doubleClickInterval()));
    connect(&m_hover_timer, &QTimer::timeout, this, &FloatingButton::_on_hover_timeout);
    connect(&m_hold_timer, &QTimer::timeout, this, &FloatingButton::_on_hold_timeout);
    connect(&m_click_timer, &QTimer::timeout, this, &FloatingButton::activated);
    apply_position();
}

QRect FloatingButton::screen_rect()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 1920, 1080);
}

// The button's middle sits on the edge, so half of it hangs outside: in an area 1920 wide starting
// at 0, the right edge gives x = 1898 and 22 visible columns. The ratio runs over the length minus
// SIZE, which keeps the other direction fully inside.
QPoint FloatingButton::docked_position(const QString& edge, double ratio, const QRect& s)
{
    const int along_y = s.top() + static_cast<int>((s.height() - SIZE) * ratio);
    const int along_x = s.left() + static_cast<int>((s.width() - SIZE) * ratio);
    if (edge == QLatin1String("left"))
        return {s.left() - HALF, along_y};
    if (edge == QLatin1String("top"))
        return {along_x, s.top() - HALF};
    if (edge == QLatin1String("bottom"))
        return {along_x, s.top() + s.height() - HALF};
    return {s.left() + s.width() - HALF, along_y};
}

// The edge nearest to the centre wins. In a 1920 × 1080 area at the origin, a centre at (121, 521)
// has the distances 121, 1798, 521 and 558, which gives left.
std::pair<QString, double> FloatingButton::snap_target(const QRect& rect, const QRect& s)
{
    const QPoint c = rect.center();
    const int right = s.left() + s.width() - 1;
    const int bottom = s.top() + s.height() - 1;
    const int distances[] = {std::abs(c.x() - s.left()), std::abs(right - c.x()), std::abs(c.y() - s.top()),
                             std::abs(bottom - c.y())};
    static const char* const order[] = {"left", "right", "top", "bottom"};
    int best = 0;
    for (int i = 1; i < 4; ++i) {
        // Strictly less, so on a tie the earlier entry of `order` stays.
        if (distances[i] < distances[best])
            best = i;
    }
    const QString edge = QString::fromLatin1(order[best]);
    // The first two entries are the vertical edges, where the ratio runs down the height. The
    // divisor is at least 1 for an area no larger than the button.
    const double value = best < 2 ? double(c.y() - s.top()) / std::max(1, s.height() - SIZE)
                                  : double(c.x() - s.left()) / std::max(1, s.width() - SIZE);
    return {edge, std::clamp(value, 0.0, 1.0)};
}

void FloatingButton::apply_position() { move(docked_position(edge, ratio, screen_rect())); }

void FloatingButton::snap()
{
    const auto [new_edge, new_ratio] = snap_target(frameGeometry(), screen_rect());
    edge = new_edge;
    ratio = new_ratio;
    apply_position();
    repaint_shape();
    // Sent even if the edge is the same as before, since the ratio may have changed; set_edge()
    // stays silent in that case.
    Q_EMIT edge_changed(edge);
}

void FloatingButton::set_edge(const QString& new_edge)
{
    if (!EDGES().contains(new_edge) || new_edge == edge)
        return;
    // The ratio is kept, so the button takes the same relative place along the new edge.
    edge = new_edge;
    apply_position();
    repaint_shape();
    Q_EMIT edge_changed(edge);
}

void FloatingButton::repaint_shape()
{
    // Without a compositor the parts of the square the half-disc leaves unpainted
    // show black: the window is cut to what it paints, also while it is dragged.
    if (isVisible() && !m_see_through) {
        const QRegion shape = window_shape::painted_region(size(), [this](QPainter& p) { paint_shape(p); });
        // Hovering changes only the colour and leaves the region as it was; a new edge or radius
        // changes it.
        if (shape != mask())
            setMask(shape);
    }
    update();
}

void FloatingButton::showEvent(QShowEvent* event)
{
    // Asked again at each show, and a mask left from an earlier show is dropped if the window can
    // now be see-through. The widget already counts as visible here, so repaint_shape() can set a
    // mask before the first painting.
    m_see_through = platform::current().translucent_windows(native_connection());
    if (m_see_through)
        clearMask();
    repaint_shape();
    QWidget::showEvent(event);
}

// The radius is 21 while the button is held or dragged and 19 otherwise, which shows that it can
// be moved.
int FloatingButton::disc_radius() const { return (m_drag_ready || m_dragging) ? SIZE / 2 - 1 : SIZE / 2 - 3; }

void FloatingButton::_on_hover_timeout()
{
    // enterEvent() can start the timer while the button is held but not yet moved, so both flags
    // are tested.
    if (!m_dragging && !m_drag_ready)
        Q_EMIT activated();
}

// A hold changes the cursor and the disc and keeps the hover from activating. It is no condition
// for dragging, which mouseMoveEvent() starts by distance alone.
void FloatingButton::_on_hold_timeout()
{
    if (m_press_pos && !m_dragging) {
        m_drag_ready = true;
        setCursor(Qt::OpenHandCursor);
        repaint_shape();
    }
}

void FloatingButton::enterEvent(QEnterEvent*)
{
    m_hover = true;
    repaint_shape();
    if (!m_dragging)
        m_hover_timer.start();
}

void FloatingButton::leaveEvent(QEvent*)
{
    m_hover = false;
    m_hover_timer.stop();
    repaint_shape();
}

void FloatingButton::paintEvent(QPaintEvent*)
{
    if (!m_see_through && !mask().isEmpty()) {
        window_shape::paint_cut(this, mask(), palette::WHITE, [this](QPainter& p) { paint_shape(p); });
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_shape(painter);
}

// Used both to find the mask and to paint, so the two agree as long as the drawing depends only on
// the widget's state.
void FloatingButton::paint_shape(QPainter& painter) const
{
    const bool active = m_hover || m_drag_ready || m_dragging;
    painter.setBrush(active ? palette::ACCENT : palette::ACCENT_LIGHT);
    painter.setPen(QPen(palette::WHITE, 1));
    const QPointF centre(HALF, HALF);
    const double r = disc_radius();
    const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    // The half facing into the screen, closed by the diameter along the edge.
    double start = 90; // right edge: the left half, from the top point anticlockwise
    if (edge == QLatin1String("left"))
        start = -90;
    else if (edge == QLatin1String("top"))
        start = 180;
    else if (edge == QLatin1String("bottom"))
        start = 0;
    QPainterPath half;
    half.moveTo(centre);
    // Qt counts angles anticlockwise from three o'clock: a start of 180 sweeps through the bottom,
    // the half that faces inwards at the top edge.
    half.arcTo(circle, start, 180);
    half.closeSubpath();
    painter.drawPath(half);
    painter.setPen(Qt::NoPen);
    QColor dot = palette::WHITE;
    dot.setAlpha(220);
    painter.setBrush(dot);
    painter.drawEllipse(centre, 2, 2);
}

void FloatingButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_hover_timer.stop();
    m_double_click_pending = false;
    m_press_pos = event->globalPosition().toPoint();
    // Where the pointer holds the button, so that a drag keeps that spot under it.
    m_drag_offset = *m_press_pos - pos();
    m_dragging = false;
    m_drag_ready = false;
    m_hold_timer.start();
}

void FloatingButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_press_pos)
        return;
    const QPoint global = event->globalPosition().toPoint();
    // Small jitters stay a click: a move by (3, 3) adds up to 6 and is ignored, (4, 3) starts a
    // drag.
    if (!m_dragging && (global - *m_press_pos).manhattanLength() > 6) {
        m_dragging = true;
        m_hold_timer.stop();
        m_drag_ready = false;
        setCursor(Qt::ClosedHandCursor);
        repaint_shape();
    }
    if (m_dragging)
        move(global - m_drag_offset);
}

void FloatingButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_hold_timer.stop();
    setCursor(Qt::PointingHandCursor);
    m_drag_ready = false;
    // The order matters: the release that ends a double click must not start another click, and a
    // drag must snap even if the pointer is over the button. A release outside without a drag does
    // nothing.
    if (m_double_click_pending)
        m_double_click_pending = false;
    else if (m_dragging)
        snap();
    else if (rect().contains(event->position().toPoint()))
        m_click_timer.start();
    m_press_pos.reset();
    // Cleared only after snap(), which still repaints with the larger radius; the repaint below
    // brings back the resting one.
    m_dragging = false;
    repaint_shape();
}

// Qt delivers press, release, double click, release. The first release has started the click
// timer, which is stopped here, and the flag makes the last release pass without a click.
void FloatingButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_hover_timer.stop();
    m_hold_timer.stop();
    m_click_timer.stop();
    m_press_pos.reset();
    m_dragging = false;
    m_drag_ready = false;
    m_double_click_pending = true;
    setCursor(Qt::PointingHandCursor);
    repaint_shape();
    Q_EMIT home_requested();
}

QMenu* FloatingButton::_build_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (qsizetype i = 0; i < EDGES().size(); ++i) {
        QAction* action = menu->addAction(EDGE_LABELS().at(i));
        action->setCheckable(true);
        action->setChecked(EDGES().at(i) == edge);
        const QString target = EDGES().at(i);
        connect(action, &QAction::triggered, this, [this, target]() { set_edge(target); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("打开面板")), &QAction::triggered, this, &FloatingButton::activated);
    return menu;
}

void FloatingButton::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = _build_menu(this);
    menu->exec(event->globalPos());
    // The menu is a child of the button and would otherwise pile up there with each right click
    // until the button is destroyed.
    menu->deleteLater();
}

} // namespace linkory
