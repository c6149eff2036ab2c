#include "platform.h"

#include <mutex>
#include <utility>

namespace linkory::platform {

namespace {
Platform* g_installed = nullptr;
std::mutex g_warnings_mutex;
std::vector<std::string> g_warnings;
} // namespace

void warn(const std::string& message)
{
    const std::lock_guard<std::mutex> lock(g_warnings_mutex);
    g_warnings.push_back(message);
}

std::vector<std::string> take_warnings()
{
    const std::lock_guard<std::mutex> lock(g_warnings_mutex);
    return std::exchange(g_warnings, {});
}

Platform& current() { return g_installed ? *g_installed : system(); }

void install(Platform* replacement) { g_installed = replacement; }

bool is_web_address(const std::string& text)
{
    const auto starts = [&text](const char* prefix) {
        size_t i = 0;
        for (; prefix[i]; ++i) {
            if (i >= text.size())
                return false;
            char c = text[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

} // namespace linkory::platform
