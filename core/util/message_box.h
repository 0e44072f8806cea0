// Message boxes with the edition's caption and one owner window for the whole process.
//
// Boxes go through compat::CurrentUiServices(), the owner's check through compat::TheWindowSystem().
// Any thread may call.
#pragma once

#include <cstdint>
#include <string_view>

#include "compat/win/window_system.h"

// Stores the owner of every message box (kNoWindow: none). The last setter wins.
void SetMessageOwner(compat::Hwnd window);
// The owner, or kNoWindow; an owner that is no longer a window is forgotten first.
compat::Hwnd GetMessageOwnerWnd();

// A box with the text, the edition's ExplorerTitle as caption, the owner (forgotten first when it is
// no longer a window) and the caller's flags (compat::kMb...). Returns the chosen button.
int ShowMessage(std::string_view text, std::uint32_t flags);
// ShowMessage's box telling that what the user asked for failed (UiServices::FailureBox).
int ShowFailure(std::string_view text, std::uint32_t flags);
// The same box as ShowMessage with kMbTopmost added, without the owner check.
int ShowMessageTopmost(std::string_view text, std::uint32_t flags);
// ShowMessage with the information icon and OK.
void Inform(std::string_view text);
