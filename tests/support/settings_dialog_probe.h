#pragma once

// The tests' way to the settings dialog's buttons, which the dialog keeps private.

#include "ui/dialogs/settings_dialog.h"

namespace linkory {

class SettingsDialogProbe {
public:
    static bool save(SettingsDialog& object) { return object._save(); }
    static void dedupe(SettingsDialog& object) { object._dedupe(); }
    static void quit(SettingsDialog& object) { object._quit(); }
};

} // namespace linkory
