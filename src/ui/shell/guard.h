#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

class QWidget;

namespace linkory {

// Logs a failure of a user action and tells the user, in a warning box.
void report_failure(QWidget* parent, const std::exception& error) noexcept;

// Wraps a slot so that no exception crosses the event loop: a failure (a full
// disk, a database gone read-only) is reported and the program goes on. The
// wrapper takes what the signal gives: Qt offers it the signal's arguments and
// fewer, and the wrapper accepts those the slot accepts.
template <typename Object, typename Method>
    requires std::is_member_function_pointer_v<Method>
auto guarded(Object* object, Method method)
{
    return [object, method](auto&&... args)
        requires std::invocable<Method, Object*, decltype(args)...>
    {
        try {
            std::invoke(method, object, std::forward<decltype(args)>(args)...);
        } catch (const std::exception& error) {
            report_failure(object, error);
        }
    };
}

// The same for a function or lambda, reported over `parent`.
template <typename Function>
    requires(!std::is_member_function_pointer_v<Function>)
auto guarded(QWidget* parent, Function function)
{
    return [parent, function = std::move(function)](auto&&... args)
        requires std::invocable<const Function&, decltype(args)...>
    {
        try {
            std::invoke(function, std::forward<decltype(args)>(args)...);
        } catch (const std::exception& error) {
            report_failure(parent, error);
        }
    };
}

// Runs a piece of work now, reporting a failure as a guarded slot would.
template <typename Function>
void run_guarded(QWidget* parent, Function&& function)
{
    guarded(parent, std::forward<Function>(function))();
}

} // namespace linkory
