/*
 * Copies text into a block the record then owns, and back out, freeing it through the same
 * allocator.
 */
#include "compat/shell/strret.h"

#include <cstring>

namespace compat {

HRESULT MakeWideStrRet(IMalloc& malloc, std::u16string_view text, StrRet* out) {
  if (out == nullptr) return kEInvalidArg;
  auto* block = static_cast<char16_t*>(malloc.Alloc((text.size() + 1) * sizeof(char16_t)));
  if (block == nullptr) return kEOutOfMemory;
  // An empty view may have null data, which memcpy must not get.
  if (!text.empty()) std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
  block[text.size()] = 0;
  out->Type = kStrRetWide;
  out->WideText = block;
  return kSOk;
}

std::u16string TakeWideStrRet(IMalloc& malloc, StrRet& name) {
  if (name.Type != kStrRetWide) return {};
  std::u16string text;
  if (name.WideText != nullptr) {
    text = name.WideText;
    malloc.Free(name.WideText);
  }
  // Drops the freed pointer, so a second call frees nothing.
  name = StrRet{};
  return text;
}

}  // namespace compat
