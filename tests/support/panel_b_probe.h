#pragma once

// The tests' way to the category panel's menus, access checks and navigation handlers,
// which the panel keeps private.

#include "ui/panels/panel_b.h"

namespace linkory {

class PanelBProbe {
public:
    static QString nav_home_url(PanelB& object) { return object._nav_home_url(); }
    static bool ensure_nav_view(PanelB& object, bool force = false) { return object._ensure_nav_view(force); }
    static void add_from_nav(PanelB& object, const QString& url, const QString& title)
    {
        object._add_from_nav(url, title);
    }
    static void save_nav_bookmark(PanelB& object, qint64 category_id, const QString& title,
                                  const QString& url)
    {
        object._save_nav_bookmark(category_id, title, url);
    }
    static void on_operation_password(PanelB& object, qint64 category_id)
    {
        object._on_operation_password(category_id);
    }
    static void restore_hidden(PanelB& object, qint64 category_id) { object._restore_hidden(category_id); }
    static void add_bookmark_here(PanelB& object) { object._add_bookmark_here(); }
    static void background_menu(PanelB& object, const QPoint& global_pos)
    {
        object._background_menu(global_pos);
    }
    static void category_menu(PanelB& object, qint64 category_id, const QPoint& global_pos)
    {
        object._category_menu(category_id, global_pos);
    }
    static void tile_menu(PanelB& object, const BookmarkRow& row, const QPoint& global_pos)
    {
        object._tile_menu(row, global_pos);
    }
    static void new_category(PanelB& object) { object._new_category(); }
    static void delete_category(PanelB& object, qint64 category_id) { object._delete_category(category_id); }
    static void make_favorite(PanelB& object, qint64 bookmark_id) { object._make_favorite(bookmark_id); }
    static void delete_bookmark(PanelB& object, qint64 bookmark_id) { object._delete_bookmark(bookmark_id); }
    static int hidden_timeout(PanelB& object) { return object._hidden_timeout(); }
    static void check_hidden_timeout(PanelB& object) { object._check_hidden_timeout(); }
    static void show_wrong_password_box(PanelB& object) { object._show_wrong_password_box(); }
};

} // namespace linkory
