// Process-wide message services: message boxes with the edition's caption and one owner window, the
// shell's "open", keeping a user-interface thread responsive, and the broadcast that makes every
// open device view refresh itself.
//
// Boxes go through compat::CurrentUiServices(); windows and messages through
// compat::TheWindowSystem(). Any thread may call, except PumpMessages (see there).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Stores the owner of every message box (kNoWindow: none). The last setter wins.
void SetMessageOwner(compat::Hwnd window);
// The owner, or kNoWindow; an owner that is no longer a window is forgotten first.
compat::Hwnd GetMessageOwnerWnd();

// A box with the text, the edition's ExplorerTitle as caption, the owner (forgotten first when it is
// no longer a window) and the caller's flags (compat::kMb...). Returns the chosen button.
int ShowMessage(std::string_view text, std::uint32_t flags);
// The same box with kMbTopmost added, without the owner check.
int ShowMessageTopmost(std::string_view text, std::uint32_t flags);
// ShowMessage with the information icon and OK.
void Inform(std::string_view text);

// Dispatches every message waiting for the calling thread, then sleeps 1 ms. Call it inside long
// loops on the thread that owns the windows to keep alive.
void PumpMessages();

// Opens a file, program or address as the shell's "open" verb does; a program gets `parameters`
// split into separate arguments (never through a shell). Returns whether it could be started.
bool ShellOpen(std::string_view file, std::string_view parameters);
// ShellOpen without parameters; the result is dropped.
void ShellOpenDocument(std::string_view file);

// The target of a symbolic link, resolved to its final absolute path; the empty text when the path
// is no link or the target cannot be resolved.
std::string ResolveShortcut(std::string_view path);

// Holds one dlopen handle; the destructor closes it. Move-only.
class AutoLibrary {
 public:
  AutoLibrary() = default;
  explicit AutoLibrary(void* handle) : handle_(handle) {}
  AutoLibrary(AutoLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  AutoLibrary& operator=(AutoLibrary&& other) noexcept;
  AutoLibrary(const AutoLibrary&) = delete;
  AutoLibrary& operator=(const AutoLibrary&) = delete;
  ~AutoLibrary();

  // Loads a library by path or name (the one held before is closed); false when it cannot be loaded.
  bool Load(const std::string& name);
  // The address of a symbol of the held library, or null.
  void* Symbol(const char* name) const;
  void* Handle() const { return handle_; }
  void Reset(void* handle = nullptr);

 private:
  void* handle_ = nullptr;
};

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
