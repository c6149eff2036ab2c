#pragma once

#include "core/store/category_unlocks.h"
#include "ui/panels/bookmark_grid.h"

#include <QHash>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QShowEvent;
class QScrollArea;
class QStackedLayout;
class QStackedWidget;
class QToolButton;

namespace linkory {

class AdBar;
class CategoryBar;
class CategoryStrip;
class NavHome;
class NavModule;
class Database;

// The category panel beside the favourites when the window is maximized: the
// category bar, the navigation home page and the bookmark grid of a category,
// with the access rules of locked and hidden categories.
class PanelB : public QWidget {
    Q_OBJECT
public:
    explicit PanelB(Database& db, QWidget* parent = nullptr);

    void reload();
    void show_category(qint64 category_id);
    qint64 current_category_id() const { return m_current; }
    void preload_nav();

    // The navigation home: for an outside browser, and with the marker of the embedded view.
    QString home_url() const;
    // The address of the page the web view shows: the setting, else the maker's page
    // when LINKORY_SITE_BASE_URL points at a site; empty: the built-in page alone.
    QString nav_address() const;
    // After the navigation settings changed: the view's new home, loaded at once when showing.
    void refresh_nav_home();
    // The web view cannot show the address now: the built-in page with its note.
    bool nav_failed() const { return m_nav_failed; }
    // What the view shows (for the self-test); empty without a view.
    QString nav_url() const;
    QString nav_title() const;
    // At quit: the view's page goes first, before its profile.
    void release_nav_page();

    // The locked and hidden categories opened here; search and the export read them.
    CategoryUnlocks& unlocks() { return m_unlocks; }
    bool is_unlocked(qint64 category_id) const { return m_unlocks.is_unlocked(category_id); }

    // Test support: the unlocks' clock (seconds) and check, and the parts.
    void set_clock(std::function<qint64()> now_seconds) { m_unlocks.set_clock(std::move(now_seconds)); }
    QTimer* relock_timer() { return m_unlocks.timer(); }
    CategoryBar* category_bar() const { return m_bar; }
    CategoryStrip* category_strip() const { return m_strip; }
    BookmarkGrid* grid() const { return m_grid; }
    QStackedWidget* stack() const { return m_stack; }
    AdBar* ad_bar() const { return m_ad_bar; }
    QTimer* wrong_password_timer() { return &m_wrong_password_timer; }

    // The navigation web view and the built-in page, once created; page 0 of the
    // stack holds whichever shows.
    QWidget* nav_view = nullptr;
    NavHome* nav_home = nullptr;
    QWidget* nav_page() const { return m_nav_page; }

protected:
    void showEvent(QShowEvent* event) override;

Q_SIGNALS:
    void open_url_requested(const QString& url, std::optional<qint64> bookmark_id);
    void favorites_changed();
    void settings_requested();

private:
    friend class PanelBProbe; // the tests' way to the handlers below
    QString _nav_home_url() const;
    // Creates the navigation view unless it exists or no address is set; only while
    // visible unless forced. False when there is no view to show the address.
    bool _ensure_nav_view(bool force = false);
    // Creates the built-in page unless it exists.
    NavHome* _ensure_nav_home();
    // Page 0 shows the web view while it shows the address, else the built-in page.
    void _show_nav_page();
    // A load of the web view ended.
    void _on_nav_load(bool ok, const QString& failure);
    void _add_from_nav(const QString& url, const QString& title);
    void _new_category_then_save(const QString& url, const QString& title);
    void _save_nav_bookmark(qint64 category_id, const QString& title, const QString& url);
    void _refresh_content(bool reset_home = false);
    bool _ensure_access(qint64 category_id);
    bool _ask_password(qint64 category_id);
    void _on_operation_password(qint64 category_id);
    void _restore_hidden(qint64 category_id);
    void _add_bookmark_here();
    // Menus and what their entries do.
    void _background_menu(const QPoint& global_pos);
    void _category_menu(qint64 category_id, const QPoint& global_pos);
    void _tile_menu(const BookmarkRow& row, const QPoint& global_pos);
    void _new_category();
    void _rename_category(qint64 category_id);
    void _delete_category(qint64 category_id);
    void _make_favorite(qint64 bookmark_id);
    void _send_to(qint64 bookmark_id, qint64 category_id);
    void _toggle_hidden(qint64 bookmark_id, bool visible);
    void _edit_bookmark(qint64 bookmark_id);
    void _delete_bookmark(qint64 bookmark_id);
    int _hidden_timeout() const { return m_unlocks.timeout_secs(); }
    void _check_hidden_timeout() { m_unlocks.check(); }
    void _show_wrong_password_box();

    void on_expired(const QList<qint64>& category_ids);

    Database& m_db;
    qint64 m_current = -1;
    CategoryUnlocks m_unlocks;
    CategoryBar* m_bar;
    CategoryStrip* m_strip;
    QStackedWidget* m_stack;
    QScrollArea* m_grid_area;
    BookmarkGrid* m_grid;
    AdBar* m_ad_bar;
    NavModule* m_nav_module = nullptr;
    QWidget* m_nav_page = nullptr;
    QStackedLayout* m_nav_layout = nullptr;
    // The last attempt to show the address failed; the next show tries again.
    bool m_nav_failed = false;
    QTimer m_wrong_password_timer;
};

} // namespace linkory
