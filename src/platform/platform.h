#pragma once

// The only door to the operating system. Strings are UTF-8; this header and the
// Windows sources stay free of Qt so that they build with a bare cross compiler.

#include <string>

namespace linkory::platform {

// Directory under which the data directory "Linkory" is created by default.
std::string default_data_parent_dir();

// Name (or full path) of the single-instance local server for `id`; placed
// where only the current user can reach it.
std::string single_instance_name(const std::string& id);

} // namespace linkory::platform
