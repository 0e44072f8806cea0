/*
 * Gathers process-wide services: boxes under one atomic owner window, opening documents, resolving
 * links, holding a dlopen handle, and broadcasting to Explorer windows. A broadcast lists the
 * top-level windows afresh, keeps the frames by class name and posts to their matching children,
 * so no window list is kept between calls and no reply is awaited.
 */
#include "core/util/messages.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "compat/ui/ui_services.h"
#include "core/util/edition.h"

namespace {

std::atomic<compat::Hwnd> messageOwner{compat::kNoWindow};

// The Explorer frame windows: top-level windows of either frame class.
std::vector<compat::Hwnd> ExplorerFrames(compat::WindowSystem& ws) {
  std::vector<compat::Hwnd> frames;
  for (compat::Hwnd w : ws.EnumTopLevelWindows()) {
    std::string cls = ws.GetClassName(w);
    if (cls == kExplorerFrameClass || cls == kExplorerFrameClass2) frames.push_back(w);
  }
  return frames;
}

void PostToDescendants(compat::WindowSystem& ws, const char* cls, std::uint32_t message, std::uint32_t wparam,
                       std::int32_t lparam) {
  for (compat::Hwnd frame : ExplorerFrames(ws)) {
    for (compat::Hwnd w : ws.EnumChildWindows(frame, cls)) ws.PostMessage(w, message, wparam, lparam);
  }
}

// The views get their command before any tree gets its F5. The frames are listed again for the
// second pass, so the two passes may see different windows.
void Refresh(std::int32_t command) {
  PostViewCommandToExplorers(command);
  auto& ws = compat::TheWindowSystem();
  constexpr std::int32_t kKeyDownF5 = 0x003F0001;                             // repeat 1, scan code 0x3F
  // Bits 0-15 hold the repeat count, 16-23 the scan code, 30 the previous state and 31 the
  // release: 0xC0000000 | 0x003F0001 = 0xC03F0001. That exceeds the int32 maximum, hence the
  // unsigned literal and the cast.
  constexpr std::int32_t kKeyUpF5 = static_cast<std::int32_t>(0xC03F0001u);  // with previous state, released
  for (compat::Hwnd frame : ExplorerFrames(ws)) {
    for (compat::Hwnd tree : ws.EnumChildWindows(frame, kFolderTreeClass)) {
      ws.PostMessage(tree, compat::kWmKeyDown, compat::kVkF5, kKeyDownF5);
      ws.PostMessage(tree, compat::kWmKeyUp, compat::kVkF5, kKeyUpF5);
    }
  }
}

}  // namespace

void SetMessageOwner(compat::Hwnd window) { messageOwner.store(window); }

compat::Hwnd GetMessageOwnerWnd() {
  compat::Hwnd owner = messageOwner.load();
  if (owner != compat::kNoWindow && !compat::TheWindowSystem().IsWindow(owner)) {
    // Succeeds only if the owner is still the dead handle; a newer one from another thread is
    // kept.
    messageOwner.compare_exchange_strong(owner, compat::kNoWindow);
    return compat::kNoWindow;
  }
  return owner;
}

int ShowMessage(std::string_view text, std::uint32_t flags) {
  compat::Hwnd owner = GetMessageOwnerWnd();
  return compat::CurrentUiServices()->MessageBox(std::string(text), theEdition.ExplorerTitle, flags, owner);
}

int ShowMessageTopmost(std::string_view text, std::uint32_t flags) {
  return compat::CurrentUiServices()->MessageBox(std::string(text), theEdition.ExplorerTitle,
                                                 flags | compat::kMbTopmost, messageOwner.load());
}

void Inform(std::string_view text) { ShowMessage(text, compat::kMbIconInformation); }

void PumpMessages() {
  compat::TheWindowSystem().PumpMessages();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool ShellOpen(std::string_view file, std::string_view parameters) {
  return compat::CurrentUiServices()->ShellOpen(std::string(file), std::string(parameters));
}

void ShellOpenDocument(std::string_view file) { ShellOpen(file, {}); }

std::string ResolveShortcut(std::string_view path) {
  std::string p(path);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and never report S_ISLNK.
  if (p.empty() || ::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  // Given a null buffer, realpath allocates the result with malloc, so free has to release it. A
  // dangling link yields null and so the empty text.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

AutoLibrary& AutoLibrary::operator=(AutoLibrary&& other) noexcept {
  if (this != &other) {
    // Takes over the handle; the source is then emptied so that its destructor does not close the
    // library now held here.
    Reset(other.handle_);
    other.handle_ = nullptr;
  }
  return *this;
}

AutoLibrary::~AutoLibrary() { Reset(); }

bool AutoLibrary::Load(const std::string& name) {
  // The new library is opened before the old one is closed. A failed dlopen passes null to Reset,
  // so the old library is gone in that case too.
  Reset(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
  return handle_ != nullptr;
}

void* AutoLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void AutoLibrary::Reset(void* handle) {
  if (handle_ != nullptr && handle_ != handle) ::dlclose(handle_);
  handle_ = handle;
}

void PostViewCommandToExplorers(std::int32_t command) {
  PostToDescendants(compat::TheWindowSystem(), kNamespaceViewClass, KernelRefreshViewMessage, 0, command);
}

void RefreshExplorerViews() { Refresh(kViewCommandRefresh); }

void RefreshExplorerViewsAfterTransfer() { Refresh(kViewCommandRefreshAfterTransfer); }

void ClearExplorerViews() { Refresh(kViewCommandClear); }
