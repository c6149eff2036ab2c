/*
 * Draws a category's bookmarks as tiles on a single widget and turns pointer input over them into
 * signals. The tiles are not widgets: a tile is just an index, and its place follows from that
 * index and the widget's width. tile_rect goes from index to rectangle and tile_at goes back, so
 * painting, hover, tooltips, clicks and drags depend on these two agreeing. set_rows replaces the
 * data and drops the hover and press indexes, which would point into the old rows. A left press is
 * remembered and then becomes either a drag, once the pointer has moved far enough, or a click on
 * release.
 */
#include "ui/panels/bookmark_grid.h"
#include "ui/shell/literal_text.h"

#include "core/shell/config.h"
#include "core/store/drag_payload.h"
#include "ui/panels/slot_tile.h"
#include "ui/shell/icons.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"
#include "ui/shell/palette.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace linkory {

namespace {

// A step is one tile plus the gap after it, so a remainder of TILE_W or more within a step lies in
// the gap. tile_at relies on this.
constexpr int STEP_X = TILE_W + TILE_GAP;
constexpr int STEP_Y = TILE_H + BookmarkGrid::ROW_SPACING;

QString label_of(const BookmarkRow& row) { return row.title.isEmpty() ? row.url : row.title; }

} // namespace

BookmarkGrid::BookmarkGrid(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Layouts consult heightForWidth only when the size policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString BookmarkGrid::tile_tooltip(const BookmarkRow& row)
{
    return row.is_favorite ? row.url + QStringLiteral("\n（已显示在常用网址面板）") : row.url;
}

void BookmarkGrid::set_rows(QList<BookmarkRow> next)
{
    // The signature rule: the same tiles again change nothing, the hover included.
    if (m_has_tiles && next.size() == m_rows.size() &&
        std::equal(next.cbegin(), next.cend(), m_rows.cbegin(),
                   [](const BookmarkRow& a, const BookmarkRow& b) { return a.same_tile(b); }))
        return;
    // m_hover and m_pressed are indexes into the rows being replaced, so they go with them: a
    // press that began before the change neither opens nor drags a bookmark afterwards.
    // m_has_tiles lets the first call through even when its list is empty and equals the initial
    // one.
    m_rows = std::move(next);
    m_has_tiles = true;
    ++m_rebuilds;
    m_hover = -1;
    m_pressed = -1;
    m_press_pos.reset();
    updateGeometry();
    update();
}

// The last column needs no gap after it, so one gap is added before dividing. Three columns take 3
// * STEP_X - TILE_GAP pixels: that width gives 3, one pixel less gives 2.
int BookmarkGrid::columns_at(int width) { return std::clamp((width + TILE_GAP) / STEP_X, 1, COLUMNS); }

int BookmarkGrid::heightForWidth(int width) const
{
    const int per_line = columns_at(width);
    // Division rounded up: 12 bookmarks and the add tile are 13 tiles, and at 6 per line (13 + 5)
    // / 6 gives 3 lines. The add tile keeps the count at 1 or more, so the height never drops
    // below one line.
    const int lines = (tile_count() + per_line - 1) / per_line;
    return lines * STEP_Y - ROW_SPACING;
}

QSize BookmarkGrid::sizeHint() const { return {COLUMNS * STEP_X - TILE_GAP, heightForWidth(COLUMNS * STEP_X)}; }

// One column at least: a narrow panel shows fewer columns, never a sideways scroll.
QSize BookmarkGrid::minimumSizeHint() const { return {TILE_W, TILE_H}; }

QRect BookmarkGrid::tile_rect(int index) const
{
    // An index outside the tiles, -1 included, gives an empty rectangle. set_hover passes -1 here
    // for "no tile", and updating an empty rectangle repaints nothing.
    if (index < 0 || index >= tile_count())
        return {};
    const int per_line = columns();
    return {left() + (index % per_line) * STEP_X, (index / per_line) * STEP_Y, TILE_W, TILE_H};
}

int BookmarkGrid::left() const { return std::max(0, (width() - (columns() * STEP_X - TILE_GAP)) / 2); }

int BookmarkGrid::tile_at(const QPoint& at) const
{
    const QPoint pos = at - QPoint(left(), 0);
    // Tested before dividing, because integer division rounds towards zero: a point just left of
    // the first column would otherwise count as column 0.
    if (pos.x() < 0 || pos.y() < 0)
        return -1;
    const int column = pos.x() / STEP_X;
    const int line = pos.y() / STEP_Y;
    const int per_line = columns();
    // Without the column test, a point right of the last column would be taken for a tile of the
    // next line. The remainders reject the gaps across and down.
    if (column >= per_line || pos.x() % STEP_X >= TILE_W || pos.y() % STEP_Y >= TILE_H)
        return -1;
    const int index = line * per_line + column;
    return index < tile_count() ? index : -1;
}

QString BookmarkGrid::tooltip_of(int index) const
{
    if (index == add_tile_index())
        return QStringLiteral("添加网址到当前分类");
    if (index < 0 || index >= m_rows.size())
        return {};
    return tile_tooltip(m_rows.at(index));
}

void BookmarkGrid::sync_hover() { set_hover(isVisible() ? tile_at(mapFromGlobal(QCursor::pos())) : -1); }

void BookmarkGrid::set_hover(int index)
{
    if (index == m_hover)
        return;
    // Only the tile that loses the hover and the one that gains it are repainted. The old
    // rectangle has to be taken before m_hover changes.
    const QRect old = tile_rect(m_hover);
    m_hover = index;
    update(old);
    update(tile_rect(m_hover));
    setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool BookmarkGrid::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = tile_at(help->pos());
        // The tile's rectangle goes along with the text, so Qt hides the tooltip once the pointer
        // leaves that tile. Over a gap an open tooltip is closed at once.
        if (index >= 0)
            QToolTip::showText(help->globalPos(), plain_tooltip(tooltip_of(index)), this, tile_rect(index));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void BookmarkGrid::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the lines that meet the exposed area: a scroll area shows a few of thousands.
    const QRect area = event->rect();
    const int first_line = std::max(0, area.top() / STEP_Y);
    const int last_line = area.bottom() / STEP_Y;
    const int per_line = columns();
    for (int line = first_line; line <= last_line; ++line) {
        for (int column = 0; column < per_line; ++column) {
            const int index = line * per_line + column;
            // Indexes only rise from here on, so the first one past the end finishes the painting.
            if (index >= tile_count())
                return;
            const QRect rect = tile_rect(index);
            if (!rect.intersects(area))
                continue;
            if (index == add_tile_index())
                paint_add(painter, rect, index == m_hover);
            else
                paint_bookmark(painter, rect, m_rows.at(index), index == m_hover);
        }
    }
}

void BookmarkGrid::paint_bookmark(QPainter& painter, const QRect& rect, const BookmarkRow& row, bool hover) const
{
    // Drawn one pixel inside the tile, so that the smoothed border stays within the rectangle
    // set_hover repaints.
    const QRectF r = QRectF(rect).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(palette::CARD_BORDER, 1));
    painter.setBrush(hover ? palette::CARD_HOVER : palette::CARD);
    painter.drawRoundedRect(r, 10, 10);
    const QString label = label_of(row);
    painter.drawPixmap(static_cast<int>(r.center().x() - 15), static_cast<int>(r.top() + 5), letter_pixmap(label, 30, 8, devicePixelRatioF()));
    QFont font = tile_font(12);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(row.is_favorite ? palette::ACCENT : palette::TEXT);
    // The text starts below the letter image: 5 pixels above it, 30 for the image and 2 of air
    // make 37.
    const QRectF text_rect = r.adjusted(4, 37, -4, -2);
    const QString elided = painter.fontMetrics().elidedText(label, Qt::ElideRight, static_cast<int>(text_rect.width()));
    painter.drawText(text_rect, Qt::AlignHCenter | Qt::AlignTop, elided);
}

void BookmarkGrid::paint_add(QPainter& painter, const QRect& rect, bool hover) const
{
    const QRectF r = QRectF(rect).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(palette::EMPTY_TILE_BORDER, 1, Qt::DashLine));
    painter.setBrush(palette::EMPTY_TILE);
    painter.drawRoundedRect(r, 10, 10);
    QFont font = tile_font(12);
    font.setPixelSize(26);
    painter.setFont(font);
    painter.setPen(hover ? palette::ACCENT : palette::TEXT_HINT);
    painter.drawText(rect, Qt::AlignCenter, QStringLiteral("+"));
}

void BookmarkGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = tile_at(event->position().toPoint());
        m_press_pos = event->position().toPoint();
        m_drag_started = false;
    }
    QWidget::mousePressEvent(event);
}

void BookmarkGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton))
        set_hover(tile_at(pos));
    // The add tile's index equals m_rows.size(), so it can be pressed but not dragged. The
    // distance is the sum of both directions: 7 across and 5 down reach the 12 that start a drag.
    if (m_press_pos && (event->buttons() & Qt::LeftButton) && !m_drag_started && m_pressed >= 0 &&
        m_pressed < m_rows.size() && (pos - *m_press_pos).manhattanLength() >= DRAG_DISTANCE)
        start_drag(m_rows.at(m_pressed));
    QWidget::mouseMoveEvent(event);
}

void BookmarkGrid::mouseReleaseEvent(QMouseEvent* event)
{
    // The press is copied and cleared before any signal goes out, so code run by the signal finds
    // no press pending. A click counts only when the release falls in the tile that was pressed,
    // and not after a drag.
    const int pressed = m_pressed;
    const bool dragged = m_drag_started;
    m_pressed = -1;
    m_press_pos.reset();
    m_drag_started = false;
    if (event->button() == Qt::LeftButton && !dragged && pressed >= 0 &&
        tile_rect(pressed).contains(event->position().toPoint())) {
        if (pressed == add_tile_index()) {
            Q_EMIT add_requested();
        } else if (pressed < m_rows.size()) {
            const BookmarkRow row = m_rows.at(pressed); // a reload may replace the rows
            Q_EMIT open_requested(row);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void BookmarkGrid::leaveEvent(QEvent* event)
{
    set_hover(-1);
    QWidget::leaveEvent(event);
}

void BookmarkGrid::hideEvent(QHideEvent* event)
{
    set_hover(-1);
    QWidget::hideEvent(event);
}

void BookmarkGrid::contextMenuEvent(QContextMenuEvent* event)
{
    const int index = tile_at(event->pos());
    // The add tile has no menu of its own: the background menu opens there.
    if (index >= 0 && index < m_rows.size()) {
        const BookmarkRow row = m_rows.at(index);
        Q_EMIT context_requested(row, event->globalPos());
    } else {
        Q_EMIT background_requested(event->globalPos());
    }
    // The menu took the pointer away: the tile under it is no longer hovered.
    set_hover(tile_at(mapFromGlobal(QCursor::pos())));
}

void BookmarkGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGeometry();
}

void BookmarkGrid::start_drag(const BookmarkRow& row)
{
    // Set before the drag runs, so that further moves do not start a second one and a release does
    // not open the bookmark. `row` refers into m_rows, so everything needed from it is read before
    // the drag is executed; keep it that way, since the rows may be replaced meanwhile.
    m_drag_started = true;
    auto* mime = new QMimeData();
    mime->setData(MIME_BOOKMARK, drag_payload_bytes(row.id, -1));
    QDrag drag(this);
    drag.setMimeData(mime);
    drag.setPixmap(letter_pixmap(label_of(row), 40, 10));
    modal::exec(drag, Qt::CopyAction);
    set_hover(tile_at(mapFromGlobal(QCursor::pos())));
}

} // namespace linkory
