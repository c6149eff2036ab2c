#include "ui/nav/nav_tiles.h"
#include "ui/shell/literal_text.h"

#include "core/shell/config.h"
#include "ui/shell/icons.h"
#include "ui/shell/metrics.h"
#include "ui/shell/palette.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace linkory {

namespace {

constexpr int STEP_X = TILE_W + TILE_GAP;
constexpr int STEP_Y = TILE_H + NavTiles::ROW_SPACING;

int lines_of(qsizetype tiles, int per_line) { return static_cast<int>((tiles + per_line - 1) / per_line); }

} // namespace

NavTiles::NavTiles(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navTiles"));
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void NavTiles::set_sections(QList<Section> sections)
{
    m_sections = std::move(sections);
    m_hover.reset();
    m_pressed.reset();
    updateGeometry();
    update();
}

int NavTiles::columns_at(int width) { return std::clamp((width + TILE_GAP) / STEP_X, 1, COLUMNS); }

QList<int> NavTiles::section_tops(int width) const
{
    const int per_line = columns_at(width);
    QList<int> tops;
    int y = 0;
    for (const Section& section : m_sections) {
        tops.append(y);
        y += HEADING_H + lines_of(section.tiles.size(), per_line) * STEP_Y + SECTION_SPACING;
    }
    tops.append(y);
    return tops;
}

int NavTiles::heightForWidth(int width) const { return section_tops(width).last(); }

QSize NavTiles::sizeHint() const { return {COLUMNS * STEP_X - TILE_GAP, heightForWidth(COLUMNS * STEP_X - TILE_GAP)}; }

QSize NavTiles::minimumSizeHint() const { return {TILE_W, HEADING_H + TILE_H}; }

int NavTiles::left() const { return std::max(0, (width() - (columns() * STEP_X - TILE_GAP)) / 2); }

QRect NavTiles::heading_rect(int section) const
{
    if (section < 0 || section >= m_sections.size())
        return {};
    return {left(), section_tops(width()).at(section), columns() * STEP_X - TILE_GAP, HEADING_H};
}

QRect NavTiles::tile_rect(int section, int tile) const
{
    if (section < 0 || section >= m_sections.size() || tile < 0 || tile >= m_sections.at(section).tiles.size())
        return {};
    const int per_line = columns();
    const int top = section_tops(width()).at(section) + HEADING_H;
    return {left() + (tile % per_line) * STEP_X, top + (tile / per_line) * STEP_Y, TILE_W, TILE_H};
}

std::optional<NavTiles::Place> NavTiles::tile_at(const QPoint& pos) const
{
    const QList<int> tops = section_tops(width());
    const int per_line = columns();
    const int x = pos.x() - left();
    if (x < 0 || x % STEP_X >= TILE_W || x / STEP_X >= per_line)
        return std::nullopt;
    for (int section = 0; section < m_sections.size(); ++section) {
        const int y = pos.y() - tops.at(section) - HEADING_H;
        if (pos.y() < tops.at(section) || pos.y() >= tops.at(section + 1))
            continue;
        if (y < 0 || y % STEP_Y >= TILE_H)
            return std::nullopt;
        const int index = (y / STEP_Y) * per_line + x / STEP_X;
        if (index >= m_sections.at(section).tiles.size())
            return std::nullopt;
        return Place{section, index};
    }
    return std::nullopt;
}

const NavTiles::Tile* NavTiles::tile(const Place& place) const
{
    if (place.section < 0 || place.section >= m_sections.size())
        return nullptr;
    const QList<Tile>& tiles = m_sections.at(place.section).tiles;
    return place.tile >= 0 && place.tile < tiles.size() ? &tiles.at(place.tile) : nullptr;
}

void NavTiles::set_hover(std::optional<Place> place)
{
    if (place == m_hover)
        return;
    if (m_hover)
        update(tile_rect(m_hover->section, m_hover->tile));
    m_hover = place;
    if (m_hover)
        update(tile_rect(m_hover->section, m_hover->tile));
    setCursor(m_hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool NavTiles::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const std::optional<Place> place = tile_at(help->pos());
        if (const Tile* under = place ? tile(*place) : nullptr)
            QToolTip::showText(help->globalPos(), plain_tooltip(under->url), this, tile_rect(place->section, place->tile));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void NavTiles::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = event->rect();
    // One font for headings and names, the one the bookmark tiles use: every other
    // size or weight is another font engine with a glyph cache of its own.
    QFont name_font = tile_font(12);
    name_font.setPixelSize(12);
    const QFont& heading_font = name_font;
    const qreal ratio = devicePixelRatioF();
    for (int section = 0; section < m_sections.size(); ++section) {
        const QRect heading = heading_rect(section);
        if (heading.intersects(area)) {
            painter.setFont(heading_font);
            painter.setPen(palette::TEXT_SECONDARY);
            painter.drawText(heading.adjusted(2, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom,
                             painter.fontMetrics().elidedText(m_sections.at(section).title, Qt::ElideRight,
                                                              heading.width() - 2));
        }
        const QList<Tile>& tiles = m_sections.at(section).tiles;
        for (int index = 0; index < tiles.size(); ++index) {
            const QRect rect = tile_rect(section, index);
            if (!rect.intersects(area))
                continue;
            const bool hover = m_hover && *m_hover == Place{section, index};
            const QRectF r = QRectF(rect).adjusted(1, 1, -1, -1);
            painter.setPen(QPen(palette::CARD_BORDER, 1));
            painter.setBrush(hover ? palette::CARD_HOVER : palette::CARD);
            painter.drawRoundedRect(r, 10, 10);
            const QString& name = tiles.at(index).name;
            painter.drawPixmap(static_cast<int>(r.center().x() - 15), static_cast<int>(r.top() + 5),
                               letter_pixmap(name, 30, 8, ratio));
            painter.setFont(name_font);
            painter.setPen(hover ? palette::ACCENT : palette::TEXT);
            const QRectF text_rect = r.adjusted(4, 37, -4, -2);
            painter.drawText(text_rect, Qt::AlignHCenter | Qt::AlignTop,
                             painter.fontMetrics().elidedText(name, Qt::ElideRight, static_cast<int>(text_rect.width())));
        }
    }
}

void NavTiles::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
        m_pressed = tile_at(event->position().toPoint());
        m_pressed_button = event->button();
    }
    QWidget::mousePressEvent(event);
}

void NavTiles::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & (Qt::LeftButton | Qt::MiddleButton)))
        set_hover(tile_at(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void NavTiles::mouseReleaseEvent(QMouseEvent* event)
{
    const std::optional<Place> pressed = m_pressed;
    const Qt::MouseButton button = m_pressed_button;
    m_pressed.reset();
    m_pressed_button = Qt::NoButton;
    // A click or a middle click opens, as a tile of the favourites does: only when
    // let go over the tile it began on.
    if (pressed && event->button() == button && tile_at(event->position().toPoint()) == pressed) {
        if (const Tile* chosen = tile(*pressed)) {
            const Tile copy = *chosen; // what it opens may reload the sections
            Q_EMIT open_requested(copy.url, copy.bookmark_id);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void NavTiles::leaveEvent(QEvent* event)
{
    set_hover(std::nullopt);
    QWidget::leaveEvent(event);
}

void NavTiles::hideEvent(QHideEvent* event)
{
    set_hover(std::nullopt);
    QWidget::hideEvent(event);
}

void NavTiles::contextMenuEvent(QContextMenuEvent* event)
{
    const std::optional<Place> place = tile_at(event->pos());
    if (const Tile* under = place ? tile(*place) : nullptr) {
        const Tile copy = *under;
        Q_EMIT context_requested(copy.url, copy.name, copy.bookmark_id, event->globalPos());
    }
    // The menu took the pointer away: the tile under it is no longer hovered.
    set_hover(isVisible() ? tile_at(mapFromGlobal(QCursor::pos())) : std::nullopt);
}

void NavTiles::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGeometry();
}

} // namespace linkory
