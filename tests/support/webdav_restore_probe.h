#pragma once

// The tests' way to the WebDAV restore dialog's button, which the dialog keeps private.

#include "ui/dialogs/webdav_restore.h"

namespace linkory {

class WebDavRestoreDialogProbe {
public:
    static void restore(WebDavRestoreDialog& object) { object._restore(); }
};

} // namespace linkory
