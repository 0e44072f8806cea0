/*
 * Turns the text of a Range header and an item's size into the answer a stream request gets.
 * DecideByteRange peels the value from the left, unit, "=", then the two numbers, and falls back
 * to the whole item when a part does not fit; ContentRangeOf carries the decision over to the
 * response header's form.
 */
#include "manager/web/byte_range.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/util/trim.h"

namespace {

// Without the spaces and tabs around it (the header's optional white space).
std::string_view TrimSpaces(std::string_view text) {
  return TrimText(text, " \t");
}

// Decimal digits only; a value past the 64-bit range saturates. Nothing for an empty or other text.
std::optional<int64_t> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // The test asks beforehand whether value * 10 + digit would pass kMax. Once saturated, the
    // value stays at kMax, and later characters are still checked to be digits.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

bool StartsWithBytesUnit(std::string_view text) {
  constexpr std::string_view kUnit = "bytes";
  if (text.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  return true;
}

}  // namespace

RangeDecision DecideByteRange(std::string_view value, int64_t size) {
  RangeDecision whole;
  value = TrimSpaces(value);
  if (!StartsWithBytesUnit(value)) return whole;
  value = TrimSpaces(value.substr(5));
  if (value.empty() || value.front() != '=') return whole;
  value = TrimSpaces(value.substr(1));
  if (value.find(',') != std::string_view::npos) return whole;  // several ranges
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view left = TrimSpaces(value.substr(0, dash));
  const std::string_view right = TrimSpaces(value.substr(dash + 1));
  // Digits gives nothing for empty and for malformed text alike, so the code below tests left and
  // right for emptiness separately.
  const std::optional<int64_t> first = Digits(left);
  const std::optional<int64_t> last = Digits(right);

  if (left.empty()) {
    // The last K bytes.
    if (!last) return whole;
    if (*last == 0 || size <= 0) return {RangeAnswer::kUnsatisfiable, 0, 0};
    // For 1000 bytes "-200" gives 800 to 999, and "-5000" gives 0 to 999.
    return {RangeAnswer::kPartial, size - std::min(*last, size), size - 1};
  }
  if (!first || (!right.empty() && !last)) return whole;
  // This comes before the order check, so for 1000 bytes "1200-1100" is unsatisfiable, while
  // "300-200" is the whole item. An empty item has no valid start.
  if (*first >= size) return {RangeAnswer::kUnsatisfiable, 0, 0};
  if (!last) return {RangeAnswer::kPartial, *first, size - 1};
  if (*last < *first) return whole;
  return {RangeAnswer::kPartial, *first, std::min(*last, size - 1)};
}

ContentRange ContentRangeOf(const RangeDecision& decision) {
  ContentRange range;
  range.ranges_accepted = true;
  if (decision.answer == RangeAnswer::kPartial) {
    range.partial = true;
    range.first = decision.first;
    range.last = decision.last;
  }
  return range;
}
