#pragma once

#include "core/store/db.h"
#include "ui/shell/metrics.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace linkory {


// The bookmarks of one category as tiles, six to a row (fewer where the panel is
// narrower), with the add tile after the last. Only the visible tiles are painted and nothing is created per
// bookmark, so a category of 20,000 costs what shows on the screen.
class BookmarkGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int COLUMNS = 6;
    // Tiles sit TILE_GAP apart across, as the panel's width is computed, and
    // ROW_SPACING apart down, as its height is.
    static constexpr int ROW_SPACING = 2;
    static constexpr int DRAG_DISTANCE = 12;

    explicit BookmarkGrid(QWidget* parent = nullptr);

    // Rows as list_bookmark_rows gives them; the same rows again keep what is shown.
    void set_rows(QList<BookmarkRow> rows);
    const QList<BookmarkRow>& rows() const { return m_rows; }

    // Tiles: 0 … n-1 are bookmarks, n is the add tile.
    int tile_count() const { return static_cast<int>(m_rows.size()) + 1; }
    int add_tile_index() const { return static_cast<int>(m_rows.size()); }
    QRect tile_rect(int index) const;
    // The tile under a point of the grid, or -1.
    int tile_at(const QPoint& pos) const;
    QString tooltip_of(int index) const;
    int hovered() const { return m_hover; }
    // The hovered tile is the one under the pointer now (after the window moved under it).
    void sync_hover();
    // How often the tiles were laid out anew (tests check the signature rule).
    int rebuild_count() const { return m_rebuilds; }

    // Tiles to a row at the grid's width (at a width, for the layout's height).
    int columns() const { return columns_at(width()); }
    static int columns_at(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static QString tile_tooltip(const BookmarkRow& row);

Q_SIGNALS:
    void open_requested(const linkory::BookmarkRow& row);
    void context_requested(const linkory::BookmarkRow& row, const QPoint& global_pos);
    void add_requested();
    void background_requested(const QPoint& global_pos);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void set_hover(int index);
    // Where the first column starts: the columns are centred in a wider grid.
    int left() const;
    void start_drag(const BookmarkRow& row);
    void paint_bookmark(QPainter& painter, const QRect& rect, const BookmarkRow& row, bool hover) const;
    void paint_add(QPainter& painter, const QRect& rect, bool hover) const;

    QList<BookmarkRow> m_rows;
    bool m_has_tiles = false;
    int m_hover = -1;
    int m_pressed = -1;
    std::optional<QPoint> m_press_pos;
    bool m_drag_started = false;
    int m_rebuilds = 0;
};

} // namespace linkory

Q_DECLARE_METATYPE(linkory::BookmarkRow)
