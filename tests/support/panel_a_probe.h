#pragma once

// The tests' way to the favourites panel's tile and menu handlers, which the panel keeps
// private.

#include "ui/panels/panel_a.h"

namespace linkory {

class PanelAProbe {
public:
    static void choose_category(PanelA& object, int index) { object._choose_category(index); }
    static void choose_from_category(PanelA& object, int index, qint64 category_id)
    {
        object._choose_from_category(index, category_id);
    }
    static void copy(PanelA& object, const QString& text) { object._copy(text); }
    static void input_new_bookmark(PanelA& object, int index) { object._input_new_bookmark(index); }
    static void on_tile_clicked(PanelA& object, int index) { object._on_tile_clicked(index); }
    static void on_tile_context(PanelA& object, int index, const QPoint& global_pos)
    {
        object._on_tile_context(index, global_pos);
    }
    static void on_tile_dropped(PanelA& object, int index, const DragPayload& payload)
    {
        object._on_tile_dropped(index, payload);
    }
    static void set_default_browser(PanelA& object) { object._set_default_browser(); }
};

} // namespace linkory
