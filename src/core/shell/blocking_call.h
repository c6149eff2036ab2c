#pragma once

// A call that waits in a nested event loop (a cloud request) lets timers fire
// inside it. Work that touches the database or the window must not run in the
// middle of such a call: it is deferred until the call has returned.

#include <QObject>

#include <functional>

namespace linkory::blocking_call {

// Marks a blocking call for its lifetime; scopes may nest.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Whether a blocking call is under way.
bool active();

// Runs `work` now when no blocking call is under way; otherwise once the last
// one has returned, in the order of deferral. A later deferral with the same
// `context` and `key` replaces the earlier one; nothing runs once `context` is gone.
void run_when_idle(QObject* context, const char* key, std::function<void()> work);

} // namespace linkory::blocking_call
