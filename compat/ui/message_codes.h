// The notification, scroll and key codes that dialogs, controls and their fronts exchange, with the
// values Windows gives them (the option pages and recorded scripts use the numbers).
#pragma once

namespace compat {

// Command notification codes (WM_COMMAND high word).
inline constexpr int kBnClicked = 0;
inline constexpr int kCbnSelChange = 1;
inline constexpr int kCbnEditChange = 5;
inline constexpr int kLbnSelChange = 1;
inline constexpr int kLbnDblClk = 2;
inline constexpr int kEnChange = 0x300;

// Notification codes (WM_NOTIFY).
inline constexpr int kNmClick = -2;
inline constexpr int kNmDblClk = -3;
inline constexpr int kNmReturn = -4;
inline constexpr int kNmRClick = -5;
inline constexpr int kNmKeyDown = -15;
inline constexpr int kNmReleasedCapture = -16;
inline constexpr int kLvnItemChanged = -101;
inline constexpr int kLvnColumnClick = -108;
inline constexpr int kLvnBeginDrag = -109;
inline constexpr int kLvnItemActivate = -114;
inline constexpr int kLvnKeyDown = -155;

// Scroll codes (WM_HSCROLL / WM_VSCROLL).
inline constexpr int kSbLineUp = 0;
inline constexpr int kSbLineDown = 1;
inline constexpr int kSbPageUp = 2;
inline constexpr int kSbPageDown = 3;
inline constexpr int kSbThumbPosition = 4;
inline constexpr int kSbThumbTrack = 5;
inline constexpr int kSbTop = 6;
inline constexpr int kSbBottom = 7;
inline constexpr int kSbEndScroll = 8;

// Virtual keys the controls react to.
inline constexpr int kVkReturn = 0x0D;
inline constexpr int kVkEscape = 0x1B;
inline constexpr int kVkPrior = 0x21;
inline constexpr int kVkNext = 0x22;
inline constexpr int kVkEnd = 0x23;
inline constexpr int kVkHome = 0x24;
inline constexpr int kVkLeft = 0x25;
inline constexpr int kVkUp = 0x26;
inline constexpr int kVkRight = 0x27;
inline constexpr int kVkDown = 0x28;
inline constexpr int kVkDelete = 0x2E;

}  // namespace compat
