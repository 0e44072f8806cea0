// Registered clipboard formats of this process: one 16-bit id per name, from 0xC000 up, the same id
// for the same name. Thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

uint16_t RegisterClipboardFormat(std::string_view name);
// The id a name was registered with, 0 when it was not.
uint16_t FindClipboardFormat(std::string_view name);
