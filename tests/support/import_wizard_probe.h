#pragma once

// The tests' way to the import wizard's steps and buttons, which the wizard keeps
// private.

#include "ui/dialogs/import_wizard.h"

namespace linkory {

class ImportWizardProbe {
public:
    static bool start(ImportWizard& object) { return object._start(); }
    static void choose_file(ImportWizard& object) { object._choose_file(); }
    static void import_current(ImportWizard& object) { object._import_current(); }
    static void skip_current(ImportWizard& object) { object._skip_current(); }
    static void import_by_folder(ImportWizard& object) { object._import_by_folder(); }
    static void new_category(ImportWizard& object) { object._new_category(); }
};

} // namespace linkory
