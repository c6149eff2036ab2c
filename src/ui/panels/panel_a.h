#pragma once

#include "core/browsers/browsers.h"
#include "ui/panels/slot_tile.h"

#include "ui/shell/arrow_combo_box.h"

#include <QComboBox>
#include <QDialog>
#include <QWidget>

#include <optional>

class QGridLayout;
class QListWidget;
class QToolButton;

namespace linkory {

class AdBar;
class CategoryUnlocks;
class Database;

constexpr int PINNED_COUNT = 2;
// The two fixed tiles ahead of the favourites.
QList<SlotEntry> PINNED_FAVORITES();


// The favourites panel: the browser choice heading the grid of favourite tiles.
class PanelA : public QWidget {
    Q_OBJECT
public:
    explicit PanelA(Database& db, QWidget* parent = nullptr);

    // The categories opened by their password (the category panel's); without
    // them every locked category asks for its password.
    void set_access(const CategoryUnlocks& unlocks) { m_unlocks = &unlocks; }
    void set_browsers(const QList<Browser>& browsers);
    std::optional<Browser> selected_browser() const;
    void reload();
    void set_maximized(bool maximized);
    // Opens an address in the chosen browser (or the system's default) and records
    // the opening of a stored bookmark.
    void open_url(const QString& url, std::optional<qint64> bookmark_id);

    const QList<std::optional<SlotEntry>>& slots() const { return m_slots; }
    QList<SlotTile*> tiles() const;
    ArrowComboBox* browser_box() const { return m_browser_box; }
    QToolButton* default_button() const { return m_default_button; }
    QToolButton* maximize_button() const { return m_maximize_button; }
    AdBar* ad_bar() const { return m_ad_bar; }

Q_SIGNALS:
    void maximize_requested();
    void import_requested();
    void bookmark_added();

private:
    friend class PanelAProbe; // the tests' way to the handlers below
    // The handlers.
    QList<std::optional<SlotEntry>> _merge_pinned(const QList<std::optional<SlotEntry>>& rows) const;
    static int _db_slot(int index) { return std::max(0, index - PINNED_COUNT); }
    void _on_tile_clicked(int index);
    void _on_tile_context(int index, const QPoint& global_pos);
    void _on_tile_dropped(int index, const DragPayload& payload);
    void _pick_bookmark(int index);
    void _input_new_bookmark(int index);
    void _choose_category(int index);
    void _choose_from_category(int index, qint64 category_id);
    void _remove_favorite(qint64 bookmark_id);
    void _copy(const QString& text);
    void _set_default_browser();

    void _rebuild_grid();
    void refresh_default_hint();

    Database& m_db;
    const CategoryUnlocks* m_unlocks = nullptr;
    QList<Browser> m_browsers;
    QList<std::optional<SlotEntry>> m_slots;
    ArrowComboBox* m_browser_box = nullptr;
    QToolButton* m_default_button = nullptr;
    QToolButton* m_maximize_button = nullptr;
    QGridLayout* m_grid = nullptr;
    AdBar* m_ad_bar = nullptr;
};

} // namespace linkory
