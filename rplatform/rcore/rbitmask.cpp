/*
 * Stores a value in a masked field of a 16-bit word, refusing one that does not fit.
 */
#include "rplatform/rcore/rbitmask.h"

#include "rplatform/rcore/rt_list.h"

namespace oru {

bool RBitMaskSetField(uint16_t* word, uint16_t mask, uint32_t value) {
  const int shift = mask == 0 ? 0 : __builtin_ctz(mask);
  // Widened to 64 bits so that high bits shifted out of 32 still reach the check; with mask
  // 0x00F0, 0x10 becomes 0x100 and is refused.
  const uint64_t shifted = static_cast<uint64_t>(value) << shift;
  if ((shifted & ~static_cast<uint64_t>(mask)) != 0) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return false;
  }
  *word = static_cast<uint16_t>((*word & ~mask) | (shifted & 0xFFFFu));
  return true;
}

}  // namespace oru
