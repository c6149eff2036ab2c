#pragma once

// The tests' way to run the address capture's next step at once, which the capture keeps
// private.

#include "ui/hotkey/address_capture.h"

namespace linkory {

class AddressCaptureProbe {
public:
    static void next(AddressCapture& object) { object._next(); }
};

} // namespace linkory
