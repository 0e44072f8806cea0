#include "rplatform/rcore/rhash_table.h"

#include <cstring>

namespace oru {

uint32_t TextKeyHash(const char* key) {
  uint32_t h = 0;
  for (const char* p = key; *p; ++p) {
    // Bytes count as signed values whatever the platform's char is.
    const int32_t c = static_cast<int8_t>(static_cast<uint8_t>(*p));
    h = h * 65599u + static_cast<uint32_t>(c);
  }
  return h;
}

int32_t TextKeyCompare(const char* a, const char* b) { return std::strcmp(a, b); }

uint32_t NumberKeyHash(uint32_t key) { return key * 65599u; }

int32_t NumberKeyCompare(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace oru
