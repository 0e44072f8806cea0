// What the classic device object's files share: the device API's wide texts as UTF-8, and the low 32
// bits of a kilobyte count (the requests' answers are 32-bit).
#pragma once

#include <cstdint>
#include <string>

#include "orulib/base/text.h"

namespace oru1_shared {

inline std::string Narrow(const std::u16string& text) { return oru::UTF8FromUTF16(text); }

inline uint32_t Low32(int64_t value) { return static_cast<uint32_t>(value); }

}  // namespace oru1_shared
