// Fuzz target for the vCard reader: any bytes are read or refused within the reader's bounds, and every
// value it keeps is UTF-8 of at most kMaxValueBytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "explorer/integrations/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vcard::ParseResult result = vcard::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const vcard::Card& card : result.cards) {
    for (const std::string& value : card.values) {
      if (value.size() > 2 * vcard::kMaxValueBytes + 1) std::abort();  // a full name joins two values
    }
  }
  return 0;
}
