#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace linkory {

// The tiles of the built-in navigation page, in sections (a heading, then its
// tiles, as many to a row as the width takes, six at most), painted like the
// bookmark grid: nothing is created per tile.
class NavTiles : public QWidget {
    Q_OBJECT
public:
    static constexpr int COLUMNS = 6;
    static constexpr int HEADING_H = 30;
    static constexpr int ROW_SPACING = 6;
    static constexpr int SECTION_SPACING = 8;

    struct Tile {
        QString name;
        QString url;
        std::optional<qint64> bookmark_id; // a stored bookmark (the most opened row)
    };
    struct Section {
        QString title;
        QList<Tile> tiles;
    };

    explicit NavTiles(QWidget* parent = nullptr);

    void set_sections(QList<Section> sections);
    const QList<Section>& sections() const { return m_sections; }

    // (section, tile) of a point, or nullopt.
    struct Place {
        int section = -1;
        int tile = -1;
        bool operator==(const Place&) const = default;
    };
    std::optional<Place> tile_at(const QPoint& pos) const;
    QRect tile_rect(int section, int tile) const;
    QRect heading_rect(int section) const;
    const Tile* tile(const Place& place) const;
    std::optional<Place> hovered() const { return m_hover; }

    int columns() const { return columns_at(width()); }
    static int columns_at(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void open_requested(const QString& url, std::optional<qint64> bookmark_id);
    void context_requested(const QString& url, const QString& name, std::optional<qint64> bookmark_id,
                           const QPoint& global_pos);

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
    // Where each section's heading starts, at a width; the last entry is the total height.
    QList<int> section_tops(int width) const;
    int left() const;
    void set_hover(std::optional<Place> place);

    QList<Section> m_sections;
    std::optional<Place> m_hover;
    std::optional<Place> m_pressed;
    Qt::MouseButton m_pressed_button = Qt::NoButton;
};

} // namespace linkory
