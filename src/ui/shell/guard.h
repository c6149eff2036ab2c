#pragma once

#include <exception>
#include <utility>

class QWidget;

namespace linkory {

// Logs a failure of a user action and tells the user, in a warning box.
void report_failure(QWidget* parent, const std::exception& error) noexcept;

// Wraps a slot so that no exception crosses the event loop: a failure (a full
// disk, a database gone read-only) is reported and the program goes on.
template <typename Object, typename... Args>
auto guarded(Object* object, void (Object::*method)(Args...))
{
    return [object, method](Args... args) {
        try {
            (object->*method)(args...);
        } catch (const std::exception& error) {
            report_failure(object, error);
        }
    };
}

// The same for a piece of work that takes nothing from its signal.
template <typename Function>
auto guarded(QWidget* parent, Function function)
{
    return [parent, function = std::move(function)]() {
        try {
            function();
        } catch (const std::exception& error) {
            report_failure(parent, error);
        }
    };
}

} // namespace linkory
