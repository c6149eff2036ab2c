#pragma once

// Windows' values for the global hotkey and the synthetic keystrokes; the other
// systems speak them too, so that one key table serves every platform. Named
// with a suffix because windows.h defines the plain names as macros.

namespace linkory {

constexpr int HOTKEY_ID = 21761;
// The second hotkey, which opens the search.
constexpr int SEARCH_HOTKEY_ID = HOTKEY_ID + 1;
constexpr unsigned WM_HOTKEY_MESSAGE = 0x0312;
constexpr unsigned MOD_ALT_BIT = 1;
constexpr unsigned MOD_CONTROL_BIT = 2;
constexpr unsigned MOD_SHIFT_BIT = 4;
constexpr unsigned MOD_WIN_BIT = 8;
constexpr unsigned MOD_NOREPEAT_BIT = 0x4000;
constexpr unsigned VK_CONTROL_CODE = 0x11;
constexpr unsigned VK_C_CODE = 0x43;
constexpr unsigned VK_L_CODE = 0x4C;
constexpr unsigned KEYEVENTF_KEYUP_FLAG = 2;

} // namespace linkory
