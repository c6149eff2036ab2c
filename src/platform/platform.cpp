#include "platform.h"

namespace linkory::platform {

namespace {
Platform* g_installed = nullptr;
}

Platform& current() { return g_installed ? *g_installed : system(); }

void install(Platform* replacement) { g_installed = replacement; }

} // namespace linkory::platform
