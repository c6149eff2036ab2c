#pragma once

#include "core/store/db.h"
#include "ui/nav/nav_tiles.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace linkory {

// The navigation page built into the program: a web search in the chosen
// engine, the user's most opened bookmarks and groups of well-known sites. It
// needs neither the web engine nor the network.
class NavHome : public QWidget {
    Q_OBJECT
public:
    static constexpr int MOST_OPENED = NavTiles::COLUMNS;
    static inline const QString MOST_OPENED_TITLE = QStringLiteral("我最常打开的");
    static inline const QString FALLBACK_NOTE = QStringLiteral("网址导航页无法打开，已显示内置导航");

    explicit NavHome(QWidget* parent = nullptr);

    // The row of the user's own bookmarks (none: no row).
    void set_most_opened(const QList<BookmarkRow>& rows);
    // The one-line note that it stands in for the page at the set address.
    void set_fallback_note(bool shown);
    bool fallback_note_shown() const;
    // Chooses the engine of that name (an unknown name: the default).
    void set_engine(const QString& name);

    QLineEdit* search_field() const { return m_field; }
    QComboBox* engine_box() const { return m_engine; }
    QLabel* note_label() const { return m_note; }
    NavTiles* tiles() const { return m_tiles; }

Q_SIGNALS:
    void open_requested(const QString& url, std::optional<qint64> bookmark_id);
    void add_requested(const QString& url, const QString& title);
    // The user chose another search engine.
    void engine_chosen(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The address the search field's text searches for in the chosen engine; empty for none.
    QString _search_address() const;
    void _search();
    void _tile_menu(const QString& url, const QString& name, std::optional<qint64> bookmark_id, const QPoint& global_pos);

    void rebuild();

    QLabel* m_note;
    QComboBox* m_engine;
    QLineEdit* m_field;
    QScrollArea* m_area;
    NavTiles* m_tiles;
    QList<BookmarkRow> m_most_opened;
};

} // namespace linkory
