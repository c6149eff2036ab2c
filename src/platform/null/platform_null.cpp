#include "platform/platform.h"

#include <cstdlib>

namespace linkory::platform {

std::string default_data_parent_dir()
{
    const char* home = std::getenv("HOME");
    return home ? std::string(home) : std::string(".");
}

std::string single_instance_name(const std::string& id) { return id; }

} // namespace linkory::platform
