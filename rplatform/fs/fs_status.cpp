/*
 * Translates file-system result codes into the device library's codes through a table indexed by
 * the distance from 0x80820001.
 */
#include "rplatform/fs/fs_status.h"

namespace oru {

uint32_t FsCodeToLibraryResult(int32_t code) {
  static constexpr uint32_t kTable[] = {
      0xC0004009, 0xC004A001, 0xC004A002, 0xC004000C, 0xC0040002, 0xC004A023, 0xC004A003, 0x80004001,
      0xC004A004, 0x80004001, 0x80004005, 0xC004A005, 0xC004A006, 0xC004A007, 0xC004A008, 0xC004A009,
      0xC004A00A, 0xC004A00B, 0xC004A00C, 0xC004A00D, 0xC004A00E, 0xC004A00F, 0xC004000C, 0xC004A010,
      0xC004A011, 0xC004A012, 0xC004A013, 0xC004A014, 0xC004A022, 0xC004A015, 0xC004A016, 0xC004A017,
      0xC004A018, 0xC004A019, 0xC004A01A, 0xC004A01B, 0xC004A01C, 0xC004A01D, 0xC004A01E, 0xC004A01F,
      0xC004A020, 0xC004A021,
  };
  static_assert(sizeof kTable / sizeof kTable[0] == 0x2A);
  // These codes are negative as int32_t, so the range is tested on the unsigned value.
  // FS_NOT_FOUND, 0x80820005, reads index 4: 0xC0040002.
  const uint32_t value = static_cast<uint32_t>(code);
  if (value < 0x80820001u || value > 0x8082002Au) return 0;
  return kTable[value - 0x80820001u];
}

}  // namespace oru
