#pragma once

// The tests' way to the navigation page's rules for navigations, pop-ups and outside
// opens, which the page keeps private.

#include "ui/nav/nav_web.h"

namespace linkory {

class NavWebPageProbe {
public:
    static bool navigation_allowed(NavWebPage& object, const QUrl& url, bool main_frame,
                                   QWebEnginePage::NavigationType type = QWebEnginePage::NavigationTypeOther)
    {
        return object._navigation_allowed(url, main_frame, type);
    }
    static NavWebPage* create_popup(NavWebPage& object) { return object._create_popup(); }
    static bool open_outside(NavWebPage& object, const QUrl& url) { return object._open_outside(url); }
};

} // namespace linkory
