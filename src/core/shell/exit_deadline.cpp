/*
 * Bounds how long the process may take to exit. The first arm() fixes the deadline and starts a
 * detached thread that sleeps until then, waits for store_closed(), and ends the process with the
 * armed status. finish() takes its own way out only after both calls. All of them share one
 * mutex-guarded state.
 */
#include "core/shell/exit_deadline.h"

#include "core/shell/log.h"
#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace linkory::exit_deadline {

namespace {

using Clock = std::chrono::steady_clock;

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> deadline;
    int ms = 0;
    int status = 0;
    bool store_closed = false;
};

// Never destroyed: the watch may still wait on it while the process exits.
State& state()
{
    static State* instance = new State;
    return *instance;
}

void watch()
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    // The predicate is constantly false, so neither the notify from store_closed() nor a spurious
    // wake-up ends this wait early.
    s.changed.wait_until(lock, *s.deadline, [] { return false; });
    // No time limit here: with a 2000 ms deadline and a store closed at 3000 ms, the process is
    // ended at about 3000 ms.
    s.changed.wait(lock, [&s] { return s.store_closed; });
    const int status = s.status;
    const int ms = s.ms;
    lock.unlock();
    log::warning(QStringLiteral("退出 %1 ms 后仍有等待未结束，强制结束进程").arg(ms));
    std::fflush(nullptr);
    platform::end_process(status);
}

} // namespace

void arm(int ms, int status)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.deadline)
        return;
    s.deadline = Clock::now() + std::chrono::milliseconds(ms);
    s.ms = ms;
    s.status = status;
    std::thread(watch).detach();
}

int remaining_ms()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.deadline)
        return 0;
    // Rounds towards zero, so 0.9 ms left counts as 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*s.deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void store_closed()
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.store_closed = true;
    }
    s.changed.notify_all();
}

int finish(int status)
{
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.deadline || !s.store_closed)
            return status;
    }
    log::shutdown();
    std::fflush(nullptr);
    platform::finish_process(status);
    return status;
}

} // namespace linkory::exit_deadline
