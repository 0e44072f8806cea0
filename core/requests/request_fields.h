// Reading argument fields of a KernelRequest safely: every text is read only within its field's
// capacity, so a record with unterminated texts (from another process, or raw bytes) never makes a
// reader run past a field. The dispatcher passes such copies to the operations and the client
// reads its replies through them.
#pragma once

#include <cstdint>
#include <string>

#include "compat/win/window_system.h"
#include "core/device/audio_data.h"
#include "core/device/contact_record.h"
#include "core/device/fixed_text.h"
#include "core/device/kernel_id.h"
#include "core/device/kernel_request.h"

namespace request_fields {

// The text of a field: its bytes up to the first NUL, at most the field's capacity.
template <int32_t Cap>
std::string Text(const FixedTextField<Cap>& field) {
  return std::string(field.Text, ::strnlen(field.Text, static_cast<std::size_t>(Cap)));
}

// A copy of a whole field whose last two text bytes are forced to 0 (terminated within capacity).
template <int32_t Cap>
FixedTextField<Cap> Field(const FixedTextField<Cap>& field) {
  FixedTextField<Cap> copy = field;
  copy.Text[Cap] = 0;
  copy.Text[Cap + 1] = 0;
  return copy;
}

// A copy of an id whose name is terminated within its 256 bytes.
KernelId Id(const KernelId& id);
// A copy of a track record whose nine texts are terminated within their capacities.
_AUDIODATA Track(const _AUDIODATA& record);
// A copy of a contact record whose 27 texts are terminated within their capacities.
ContactRecord Contact(const ContactRecord& record);
// NoteText up to its first NUL, at most 4099 bytes.
std::string Note(const KernelRequest& request);
// The WindowArg field as a window handle (the 32 bits unchanged).
inline compat::Hwnd Window(int32_t value) { return static_cast<compat::Hwnd>(value); }

}  // namespace request_fields
