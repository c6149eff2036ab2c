#pragma once

#include <QString>

namespace linkory {

class NavModule;

// The navigation module, loaded on first use; nullptr and the reason in `error`
// when it is missing or does not load (a later call tries again).
NavModule* nav_module(QString* error);

// Test support: load the module from this file instead of the program's places.
void set_nav_module_file(const QString& path);

} // namespace linkory
