// The broadcast that makes every open device view refresh itself: commands posted to the namespace
// view windows and F5 to the folder trees inside Explorer frame windows.
//
// Windows and messages go through compat::TheWindowSystem(). Any thread may call.
#pragma once

#include <cstdint>

#include "compat/win/window_system.h"

// Posted to the namespace view windows: wParam 0, lParam a view command.
inline constexpr std::uint32_t KernelRefreshViewMessage = compat::kWmUser + 7088;  // 8112
inline constexpr std::int32_t kViewCommandRefresh = 3005;
inline constexpr std::int32_t kViewCommandRefreshAfterTransfer = 3090;
inline constexpr std::int32_t kViewCommandClear = 3006;

// Window classes the broadcast looks for.
inline constexpr const char* kExplorerFrameClass = "CabinetWClass";
inline constexpr const char* kExplorerFrameClass2 = "ExploreWClass";
inline constexpr const char* kNamespaceViewClass = "Tollwick NameSpace Extension_NSClass";
inline constexpr const char* kFolderTreeClass = "SysTreeView32";

// Posts KernelRefreshViewMessage with the command to every window of the namespace view class inside
// an Explorer frame window. Returns at once; the views handle it on their own threads.
void PostViewCommandToExplorers(std::int32_t command);
// Posts the refresh command (3005) to the views, then an F5 key-down and key-up to every folder tree
// pane inside an Explorer frame window.
void RefreshExplorerViews();
// The same with the after-transfer command (3090).
void RefreshExplorerViewsAfterTransfer();
// The same with the clear command (3006): the views empty their lists (after a disconnect).
void ClearExplorerViews();
