#include "ui/panels/slot_tile.h"
#include "ui/shell/literal_text.h"

#include "core/shell/config.h"
#include "core/store/drag_payload.h"
#include "ui/shell/icons.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"
#include "ui/shell/palette.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace linkory {

QByteArray bookmark_payload(qint64 bookmark_id, int from_slot) { return drag_payload_bytes(bookmark_id, from_slot); }

SlotTile::SlotTile(int index, const std::optional<SlotEntry>& row, QWidget* parent)
    : QFrame(parent), m_index(index), m_row(row)
{
    setFixedSize(TILE_W, TILE_H);
    setAcceptDrops(!pinned());
    setCursor(m_row ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (m_row) {
        QString tip = m_row->title + QLatin1Char('\n') + m_row->url;
        if (m_row->pinned)
            tip += QStringLiteral("\n（固定网址，不能设为不常用）");
        setToolTip(plain_tooltip(tip));
    } else {
        setToolTip(QStringLiteral("点击添加网址"));
    }
}

void SlotTile::enterEvent(QEnterEvent*)
{
    m_hover = true;
    update();
}

void SlotTile::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
}

void SlotTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QFont font = tile_font(12);
    if (!m_row) {
        QPen dashed(palette::EMPTY_TILE_BORDER, 1, Qt::DashLine);
        painter.setPen(dashed);
        painter.setBrush(palette::EMPTY_TILE);
        painter.drawRoundedRect(r, 10, 10);
        font.setPixelSize(26);
        painter.setFont(font);
        painter.setPen(m_hover ? palette::ACCENT_LIGHT : palette::TEXT_HINT);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("+"));
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_hover ? palette::CARD_HOVER : palette::CARD);
    painter.drawRoundedRect(r, 10, 10);

    const QString label = m_row->title.isEmpty() ? m_row->url : m_row->title;
    std::optional<QPixmap> icon;
    if (m_row->pinned)
        icon = logo_pixmap(30, devicePixelRatioF());
    if (!icon)
        icon = letter_pixmap(label, 30, 8, devicePixelRatioF());
    painter.drawPixmap(static_cast<int>(r.center().x() - 15), static_cast<int>(r.top() + 5), *icon);

    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(palette::TEXT);
    const QRectF text_rect = r.adjusted(4, 37, -4, -2);
    const QString elided = painter.fontMetrics().elidedText(label, Qt::ElideRight, static_cast<int>(text_rect.width()));
    painter.drawText(text_rect, Qt::AlignHCenter | Qt::AlignTop, elided);
}

void SlotTile::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_press_pos = event->position().toPoint();
        m_drag_started = false;
    }
    QFrame::mousePressEvent(event);
}

void SlotTile::mouseMoveEvent(QMouseEvent* event)
{
    if (m_row && !m_row->pinned && m_row->id && m_press_pos && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *m_press_pos).manhattanLength() >= 12 && !m_drag_started)
        start_drag();
    QFrame::mouseMoveEvent(event);
}

void SlotTile::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !m_drag_started && rect().contains(event->position().toPoint()))
        Q_EMIT clicked(m_index);
    m_press_pos.reset();
    m_drag_started = false;
    QFrame::mouseReleaseEvent(event);
}

void SlotTile::contextMenuEvent(QContextMenuEvent* event)
{
    Q_EMIT context_requested(m_index, event->globalPos());
    // The menu took the pointer away and no leave event came.
    sync_hover();
}

void SlotTile::sync_hover()
{
    const bool over = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
    if (m_hover != over) {
        m_hover = over;
        update();
    }
}

void SlotTile::hideEvent(QHideEvent* event)
{
    m_hover = false;
    QFrame::hideEvent(event);
}

void SlotTile::start_drag()
{
    m_drag_started = true;
    auto* mime = new QMimeData();
    mime->setData(MIME_BOOKMARK, bookmark_payload(*m_row->id, m_index));
    QDrag drag(this);
    drag.setMimeData(mime);
    const QPixmap rendering = grab();
    if (!rendering.isNull())
        drag.setPixmap(rendering.scaled(72, 58, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    modal::exec(drag, Qt::MoveAction);
}

void SlotTile::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(MIME_BOOKMARK))
        event->acceptProposedAction();
}

void SlotTile::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasFormat(MIME_BOOKMARK))
        event->acceptProposedAction();
}

void SlotTile::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(MIME_BOOKMARK))
        return;
    const std::optional<DragPayload> payload = parse_drag_payload(event->mimeData()->data(MIME_BOOKMARK));
    if (!payload)
        return;
    event->acceptProposedAction();
    Q_EMIT dropped(m_index, *payload);
}

} // namespace linkory
