#include "platform/platform.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linkory::platform {

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string home_dir()
{
    std::string home = env("HOME");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir ? pw->pw_dir : "";
    }
    return home.empty() ? std::string("/tmp") : home;
}

} // namespace

std::string default_data_parent_dir()
{
    const std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg.front() == '/')
        return xdg;
    return home_dir() + "/.local/share";
}

std::string single_instance_name(const std::string& id)
{
    // The runtime directory is private to the user (0700), unlike /tmp.
    const std::string runtime = env("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime.empty() && stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == getuid() && (st.st_mode & 077) == 0)
        return runtime + "/" + id;
    return id;
}

} // namespace linkory::platform
