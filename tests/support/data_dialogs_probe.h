#pragma once

// The tests' way to the backup string dialogs' buttons, which the dialogs keep private.

#include "ui/dialogs/data_dialogs.h"

namespace linkory {

class ExportDialogProbe {
public:
    static void generate(ExportDialog& object) { object._generate(); }
    static void copy(ExportDialog& object) { object._copy(); }
    static QString save_and_open(ExportDialog& object) { return object._save_and_open(); }
};

class ImportDataDialogProbe {
public:
    static bool restore(ImportDataDialog& object) { return object._restore(); }
};

} // namespace linkory
