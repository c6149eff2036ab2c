#include "core/shell/blocking_call.h"

#include <QPointer>
#include <QTimer>

#include <cstring>
#include <vector>

namespace linkory::blocking_call {

namespace {

struct Deferred {
    QPointer<QObject> context;
    const char* key;
    std::function<void()> work;
};

int g_depth = 0;
std::vector<Deferred> g_pending;

void flush()
{
    // Work may start another blocking call; what it defers waits for that one.
    while (g_depth == 0 && !g_pending.empty()) {
        Deferred next = std::move(g_pending.front());
        g_pending.erase(g_pending.begin());
        if (next.context)
            next.work();
    }
}

} // namespace

Scope::Scope() { ++g_depth; }

Scope::~Scope()
{
    if (--g_depth == 0 && !g_pending.empty()) {
        // After the caller has seen its result, from the event loop.
        QTimer::singleShot(0, [] { flush(); });
    }
}

bool active() { return g_depth > 0; }

void run_when_idle(QObject* context, const char* key, std::function<void()> work)
{
    if (g_depth == 0) {
        work();
        return;
    }
    for (Deferred& pending : g_pending) {
        if (pending.context == context && std::strcmp(pending.key, key) == 0) {
            pending.work = std::move(work);
            return;
        }
    }
    g_pending.push_back({context, key, std::move(work)});
}

} // namespace linkory::blocking_call
