#pragma once

// The tests' way to the hotkey manager's judgement of a native event, which the manager
// keeps private.

#include "ui/hotkey/hotkey.h"

namespace linkory {

class HotkeyManagerProbe {
public:
    static bool filter(HotkeyManager& object, const QByteArray& event_type, void* message, qintptr* result)
    {
        return object._filter(event_type, message, result);
    }
};

} // namespace linkory
