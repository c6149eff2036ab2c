#include "platform.h"

namespace linkory::platform {

namespace {
Platform* g_installed = nullptr;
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
