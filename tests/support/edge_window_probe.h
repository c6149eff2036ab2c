#pragma once

// The tests' way to the edge window's timers and their handlers, which the
// window keeps private.

#include "ui/window/edge_window.h"

#include <QPropertyAnimation>
#include <QTimer>

namespace linkory {

class EdgeWindowProbe {
public:
    static QTimer* hover_timer(EdgeWindow& window) { return &window.m_hover_timer; }
    static QTimer* collapse_timer(EdgeWindow& window) { return &window.m_collapse_timer; }
    static QPropertyAnimation* animation(EdgeWindow& window) { return &window.m_animation; }
    static void hover_tick(EdgeWindow& window) { window._hover_tick(); }
    static void after_animation(EdgeWindow& window) { window._after_animation(); }
};

} // namespace linkory
