#pragma once

// The tests' way to the floating button's timer handlers and its edge menu, which the
// button keeps private.

#include "ui/window/float_button.h"

namespace linkory {

class FloatingButtonProbe {
public:
    static void on_hover_timeout(FloatingButton& object) { object._on_hover_timeout(); }
    static void on_hold_timeout(FloatingButton& object) { object._on_hold_timeout(); }
    static QMenu* build_menu(FloatingButton& object, QWidget* parent) { return object._build_menu(parent); }
};

} // namespace linkory
