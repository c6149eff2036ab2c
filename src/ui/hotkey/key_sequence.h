#pragma once

#include <QString>

#include <utility>

namespace linkory {

// Windows' values, used by the hotkey on every system.
constexpr int HOTKEY_ID = 21761;
constexpr unsigned MOD_ALT_BIT = 1;
constexpr unsigned MOD_CONTROL_BIT = 2;
constexpr unsigned MOD_SHIFT_BIT = 4;
constexpr unsigned MOD_WIN_BIT = 8;
constexpr unsigned MOD_NOREPEAT_BIT = 0x4000;

// A key sequence text ("Ctrl+Alt+D") as (modifier bits, virtual-key code); (0, 0)
// when it gives no usable hotkey: no modifier, or a key outside the table.
std::pair<unsigned, unsigned> parse_sequence(const QString& text);

} // namespace linkory
