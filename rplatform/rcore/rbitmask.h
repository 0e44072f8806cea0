// RBitMask: writes a value into a bit field of a 16-bit word.
#pragma once

#include <cstdint>

namespace oru {

// Shifts `value` to the lowest set bit of `mask` (no shift for an empty mask) and stores it in the masked
// bits of *word. A value with bits outside the mask is a broken invariant: reported through AssertFailed,
// the word is left unchanged and the answer is false.
bool RBitMaskSetField(uint16_t* word, uint16_t mask, uint32_t value);

}  // namespace oru
