#pragma once

// The tests' way to the WebDAV group's buttons, which the group keeps private.

#include "ui/dialogs/webdav_group.h"

namespace linkory {

class WebDavGroupProbe {
public:
    static void test(WebDavGroup& object) { object._test(); }
    static void backup_now(WebDavGroup& object) { object._backup_now(); }
    static void restore(WebDavGroup& object) { object._restore(); }
};

} // namespace linkory
