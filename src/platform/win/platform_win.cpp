#include "platform/platform.h"

#include <windows.h>

#include <string>

namespace linkory::platform {

namespace {

std::string to_utf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::wstring env_wide(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(written);
    return value;
}

} // namespace

std::string default_data_parent_dir()
{
    std::wstring dir = env_wide(L"APPDATA");
    if (dir.empty())
        dir = env_wide(L"USERPROFILE");
    return to_utf8(dir);
}

// Windows named pipes created by the local server carry a per-user ACL.
std::string single_instance_name(const std::string& id) { return id; }

} // namespace linkory::platform
