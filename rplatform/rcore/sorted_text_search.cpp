/*
 * Binary search by byte offset: each probe is pulled back to the start of its text, so low and
 * high are always text starts.
 */
#include "rplatform/rcore/sorted_text_search.h"

#include <cstring>

#include "orulib/base/log.h"
#include "orulib/base/text.h"

namespace oru {
namespace {

// Start of the text that holds position p.
uint32_t TextStart(const char* block, uint32_t p) {
  while (p > 0 && block[p - 1] != '\0') --p;
  return p;
}

}  // namespace

int32_t SortedTextSearch(const char* block, uint32_t size, const char* key) {
  if (size == 0 || size > static_cast<uint32_t>(INT32_MAX) || block[size - 1] != '\0') return -1;
  OruTrace("F=%s B=%s sz=%lu\n", key, block, static_cast<unsigned long>(size));
  uint32_t low = 0;
  uint32_t high = TextStart(block, size - 1);
  while (low != high) {
    const uint32_t mid = TextStart(block, low + (high - low) / 2);
    const int32_t d = CompareCollated(block + mid, key);
    OruTrace("F=%s M=%s B=%s d=%d\n", key, block + mid, block, d);
    if (d == 0) return static_cast<int32_t>(mid);
    if (d > 0) {
      high = mid;
    } else if (mid == low) {
      // The probe fell back to low itself, so setting low = mid would loop forever; step past this
      // text and its terminator.
      low = mid + static_cast<uint32_t>(std::strlen(block + mid)) + 1;
    } else {
      low = mid;
    }
  }
  // The remaining text may be the last one, which the loop never compares; here only byte equality
  // counts.
  return std::strcmp(block + low, key) == 0 ? static_cast<int32_t>(low) : -1;
}

}  // namespace oru
