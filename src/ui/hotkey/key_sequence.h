#pragma once

#include "platform/hotkey_keys.h"

#include <QString>

#include <utility>

namespace linkory {

// A key sequence text ("Ctrl+Alt+D") as (modifier bits, virtual-key code); (0, 0)
// when it gives no usable hotkey: no modifier, or a key outside the table.
std::pair<unsigned, unsigned> parse_sequence(const QString& text);

} // namespace linkory
