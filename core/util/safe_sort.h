// A stable merge sort whose memory safety does not depend on the comparator.
//
// Every element access is bounded by the merge indexes, so a comparator that is inconsistent,
// random or not a strict weak order gives some permutation of the input, never a read or write out
// of bounds (unlike std::sort). Requires elements that are move-constructible and move-assignable.
// `less(a, b)` returns true when a must come before b. If it throws, the exception passes through
// and the range is left valid but unspecified (some elements moved out).
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

template <class RandomIt, class Less>
void SafeSort(RandomIt first, RandomIt last, Less less) {
  using Value = typename std::iterator_traits<RandomIt>::value_type;
  const std::ptrdiff_t n = last - first;
  if (n < 2) return;
  std::vector<Value> buffer;
  buffer.reserve(static_cast<std::size_t>(n));
  for (RandomIt it = first; it != last; ++it) buffer.push_back(std::move(*it));
  std::vector<Value> other(buffer.size());
  const std::size_t count = buffer.size();
  std::vector<Value>* from = &buffer;
  std::vector<Value>* to = &other;
  for (std::size_t width = 1; width < count; width *= 2) {
    for (std::size_t left = 0; left < count; left += 2 * width) {
      const std::size_t mid = left + width < count ? left + width : count;
      const std::size_t right = mid + width < count ? mid + width : count;
      std::size_t i = left, j = mid, k = left;
      while (i < mid && j < right) {
        // Take from the right run only when it is strictly less: equal elements keep their order.
        if (less((*from)[j], (*from)[i])) {
          (*to)[k++] = std::move((*from)[j++]);
        } else {
          (*to)[k++] = std::move((*from)[i++]);
        }
      }
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < right) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  RandomIt out = first;
  for (std::size_t k = 0; k < count; ++k, ++out) *out = std::move((*from)[k]);
}
