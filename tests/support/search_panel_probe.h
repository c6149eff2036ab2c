#pragma once

// The tests' way to the search panel's context menu, which the panel keeps private.

#include "ui/search/search_panel.h"

namespace linkory {

class SearchPanelProbe {
public:
    static void context_menu(SearchPanel& object, int row, const QPoint& global_pos)
    {
        object._context_menu(row, global_pos);
    }
};

} // namespace linkory
