// Registered clipboard formats: one 16-bit id per name, from 0xC000 up, the same in every process of
// this user and name prefix. The names live in a registry file in the runtime folder
// (compat/ipc/runtime_dir.h), one line "<hex id> <name>" each, appended under a lock file, so a
// process that registers a name later gets the id an earlier one gave it. Names compare without
// regard to ASCII case, as the desktop's format names do. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace compat {

// The name's id, registered now when no process has; 0 when the name is empty, longer than 255 bytes
// or holds a control character, when the registry is full (0xFFFF reached) or cannot be read or
// written.
std::uint16_t RegisterClipboardFormat(std::string_view name);
// The id the name was registered with, 0 when it was not.
std::uint16_t FindClipboardFormat(std::string_view name);
// The name registered under an id, "" when there is none.
std::string ClipboardFormatName(std::uint16_t format);

}  // namespace compat
