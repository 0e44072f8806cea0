// What a host asks the view window (class kNamespaceViewClass) about its list, by SendMessage.
#pragma once

#include <cstdint>

#include "compat/win/window_system.h"

// wParam and lParam 0. Answers 1 when a drag of rows inside the list moves them (a playlist, the Active
// Queue, a memory segment of a player that reorders its segments), else 0.
inline constexpr std::uint32_t kViewTakesReorderMessage = compat::kWmUser + 7090;  // 8114
// wParam and lParam 0. Answers 1 when the list shows the folder's own order, whatever the click on a
// column heading before (a memory segment, a playlist; a data folder by its first column), else 0.
inline constexpr std::uint32_t kViewKeepsOrderMessage = compat::kWmUser + 7091;  // 8115
