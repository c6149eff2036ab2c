#pragma once

// The tests' way to the HTML export dialog's button, which the dialog keeps private.

#include "ui/dialogs/html_export_dialog.h"

namespace linkory {

class HtmlExportDialogProbe {
public:
    static QString export_file(HtmlExportDialog& object) { return object._export(); }
};

} // namespace linkory
