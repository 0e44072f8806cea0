// Fixed-capacity text fields of the shared records: `FixedText` (256 bytes) and `FixedPath` (260).
//
// Layout: Text[capacity + 2], 2 padding bytes, the capacity as int32. Text is UTF-8; every writer
// cuts at a character boundary and zero-pads, so two fields with the same text are equal byte for
// byte and the last two Text bytes stay 0 (the text is always terminated). The type is trivially
// copyable: a whole-field copy is a byte copy, capacity word included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

template <int32_t Cap>
struct FixedTextField {
  static constexpr int32_t kCapacity = Cap;

  char Text[Cap + 2] = {};
  char Padding[2] = {};
  int32_t Capacity = Cap;  // travels with the field; nothing reads it

  FixedTextField() = default;

  // Copies at most `Cap` bytes of `text`, cut at a character boundary, and zeroes the rest.
  void Assign(std::string_view text);

  // True when `text` fits without being cut.
  static constexpr bool Fits(std::string_view text) { return text.size() <= static_cast<std::size_t>(Cap); }

  // The text; terminated as long as the field was written by Assign or constructed.
  const char* c_str() const { return Text; }

  // The text up to its terminator, never reading past the field (safe on bytes from another process).
  std::string_view View() const { return std::string_view(Text, ::strnlen(Text, sizeof Text)); }
  std::string str() const { return std::string(View()); }
  bool empty() const { return Text[0] == 0; }

  // Case-sensitive and case-blind comparisons with a text (utf8::Compare, utf8::CompareNoCase).
  int Compare(std::string_view text) const;
  int CompareNoCase(std::string_view text) const;
};

using FixedText = FixedTextField<256>;
using FixedPath = FixedTextField<260>;

static_assert(sizeof(FixedText) == 264);
static_assert(sizeof(FixedPath) == 268);
static_assert(offsetof(FixedText, Text) == 0 && offsetof(FixedText, Padding) == 258 &&
              offsetof(FixedText, Capacity) == 260);
static_assert(offsetof(FixedPath, Text) == 0 && offsetof(FixedPath, Padding) == 262 &&
              offsetof(FixedPath, Capacity) == 264);
static_assert(std::is_trivially_copyable_v<FixedText> && std::is_trivially_copyable_v<FixedPath>);
static_assert(std::is_standard_layout_v<FixedText> && std::is_standard_layout_v<FixedPath>);

extern template struct FixedTextField<256>;
extern template struct FixedTextField<260>;
