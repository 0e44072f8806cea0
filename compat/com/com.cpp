/*
 * Defines the shared system interface ids and converts GUIDs to and from their braced text form.
 * The two conversions mirror each other, so text written by one parses back to an equal Guid in
 * the other. Parsing checks the fixed layout first, because the digit reader indexes the text
 * without a bounds check of its own.
 */
#include "compat/com/com.h"

#include <cstdio>

#include "compat/base/hex_digit.h"

namespace compat {
namespace {

// Reads `digits` hexadecimal digits at `pos`; std::nullopt when one is not.
std::optional<std::uint32_t> Hex(std::string_view text, std::size_t pos, std::size_t digits) {
  // Each digit shifts the earlier ones up four bits: "1F" gives 1, then 0x1F. Eight digits are the
  // most the result can hold.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + i]);
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return value;
}

}  // namespace

const Guid kIidIUnknown = SystemGuid(0x00000000);
const Guid kIidIClassFactory = SystemGuid(0x00000001);
const Guid kIidIShellFolder = SystemGuid(0x000214E6);
const Guid kIidIPersistFolder = SystemGuid(0x000214EA);
const Guid kIidIShellExtInit = SystemGuid(0x000214E8);
const Guid kIidIContextMenu = SystemGuid(0x000214E4);
const Guid kIidIShellView = SystemGuid(0x000214E3);

std::string GuidToString(const Guid& g) {
  // The text takes 38 characters and the terminating null one more.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buffer;
}

std::optional<Guid> GuidFromString(std::string_view t) {
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-') {
    return std::nullopt;
  }
  Guid g;
  const auto d1 = Hex(t, 1, 8), d2 = Hex(t, 10, 4), d3 = Hex(t, 15, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.Data1 = *d1;
  g.Data2 = static_cast<std::uint16_t>(*d2);
  g.Data3 = static_cast<std::uint16_t>(*d3);
  // Offsets of the Data4 digit pairs; the jump from 22 to 25 steps over the dash at 24.
  static constexpr std::size_t kBytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (std::size_t i = 0; i < 8; ++i) {
    const auto b = Hex(t, kBytes[i], 2);
    if (!b) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(*b);
  }
  return g;
}

}  // namespace compat
