#include "platform.h"

#include <mutex>
#include <utility>

namespace linkory::platform {

namespace {
Platform* g_installed = nullptr;
std::mutex g_warnings_mutex;
std::vector<std::string> g_warnings;
std::mutex g_launch_mutex;
LaunchFailure g_launch_failure;
} // namespace

void on_launch_failure(LaunchFailure receiver)
{
    const std::lock_guard<std::mutex> lock(g_launch_mutex);
    g_launch_failure = std::move(receiver);
}

void report_launch_failure(const std::string& program, const std::string& target, int status)
{
    const std::lock_guard<std::mutex> lock(g_launch_mutex);
    if (g_launch_failure)
        g_launch_failure(program, target, status);
}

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

} // namespace linkory::platform
