#pragma once

// Sizes and delays of the windows, in device-independent pixels and milliseconds.

#include "core/shell/config.h"

namespace linkory {

constexpr int TILE_W = 112;
constexpr int TILE_H = 63;
constexpr int TILE_GAP = 6;
constexpr int COLUMN_WIDTH_X = TILE_W + TILE_GAP;
constexpr int PANEL_PADDING = 12;
constexpr int TOOLBAR_H = 34;
constexpr int HOVER_COLLAPSE_DELAY_MS = 260;
constexpr int PRELOAD_DELAY_MS = 8000;
// After start, before a hover on the button can end (its rest time is 500 ms).
constexpr int WARM_UP_DELAY_MS = 150;
// A wrong operation password is told this long after the prompt closed.
constexpr int WRONG_PASSWORD_DELAY_MS = 320;

// The favourites panel's width for a column setting (clamped to its range).
inline int panel_width(int columns) { return COLUMN_WIDTH_X * clamped_columns(columns) + 8; }

} // namespace linkory
