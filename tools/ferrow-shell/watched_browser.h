// The host's frame, telling what the view sets on it.
#pragma once

#include <cstdint>
#include <functional>

#include "compat/shell/host_browser.h"
#include "core/util/explorer_refresh.h"

namespace shell_host {

// The frame of the window: what the view sets on it (status texts, buttons, menus) is told to the
// window as it happens.
class WatchedBrowser : public compat::HostBrowser {
 public:
  WatchedBrowser() : HostBrowser(kExplorerFrameClass) {}
  compat::HRESULT SetMenuSB(compat::Menu* shared, void* oleMenu, compat::Hwnd activeObject) override {
    return Told(HostBrowser::SetMenuSB(shared, oleMenu, activeObject));
  }
  compat::HRESULT SetStatusTextSB(const char16_t* text) override { return Told(HostBrowser::SetStatusTextSB(text)); }
  compat::HRESULT SendControlMsg(std::uint32_t control, std::uint32_t message, std::uintptr_t wparam,
                                 std::intptr_t lparam, std::intptr_t* result) override {
    return Told(HostBrowser::SendControlMsg(control, message, wparam, lparam, result));
  }
  compat::HRESULT SetToolbarItems(const compat::TbButton* buttons, std::uint32_t count, std::uint32_t flags) override {
    return Told(HostBrowser::SetToolbarItems(buttons, count, flags));
  }
  std::function<void()> changed;

 private:
  compat::HRESULT Told(compat::HRESULT result) {
    if (changed) changed();
    return result;
  }
};

}  // namespace shell_host
