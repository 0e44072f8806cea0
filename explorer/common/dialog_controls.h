// The controls that the templates of the item dialogs (command_dialogs.h, tag_edit_dialog.h) are made
// of: OK and Cancel buttons, which are tab stops, and labels.
#pragma once

#include <cstdint>

#include "compat/ui/controls.h"
#include "compat/ui/ui_services.h"

namespace command_dialogs {

inline constexpr std::uint32_t kTab = compat::kStyleTabStop;

inline compat::ControlTemplate Ok(const char* text = "OK") {
  return {compat::kIdOk, compat::ControlClass::kButton, text, kTab};
}
inline compat::ControlTemplate Cancel() { return {compat::kIdCancel, compat::ControlClass::kButton, "Cancel", kTab}; }
inline compat::ControlTemplate Label(const char* text) {
  return {compat::kIdStatic, compat::ControlClass::kStatic, text, 0};
}

}  // namespace command_dialogs
