#include "core/device/fixed_text.h"

#include "core/util/utf8.h"

template <int32_t Cap>
void FixedTextField<Cap>::Assign(std::string_view text) {
  // At most Cap bytes; the two bytes after the capacity stay 0, so the text is terminated.
  utf8::CopyBounded(Text, static_cast<std::size_t>(Cap) + 1, text);
  Text[Cap + 1] = 0;
}

template <int32_t Cap>
int FixedTextField<Cap>::Compare(std::string_view text) const {
  return utf8::Compare(View(), text);
}

template <int32_t Cap>
int FixedTextField<Cap>::CompareNoCase(std::string_view text) const {
  return utf8::CompareNoCase(View(), text);
}

template struct FixedTextField<256>;
template struct FixedTextField<260>;
