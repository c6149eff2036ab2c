#pragma once

// The tests' way to the category bar's button texts and the strip's overflow menu, which
// they keep private.

#include "ui/panels/category_bar.h"

namespace linkory {

class CategoryBarProbe {
public:
    static QString label(const QString& name) { return CategoryBar::_label(name); }
    static QString tooltip(int kind, qint64 bookmark_count)
    {
        return CategoryBar::_tooltip(kind, bookmark_count);
    }
};

class CategoryStripProbe {
public:
    static void show_menu(CategoryStrip& object) { object._show_menu(); }
};

} // namespace linkory
