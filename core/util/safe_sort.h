// A stable merge sort whose memory safety does not depend on the comparator.
//
// The sort orders positions, not elements: every comparison reads two elements of the range at
// positions bounded by the merge indexes, so a comparator that is inconsistent, random or not a
// strict weak order gives some permutation of the input, never a read or write out of bounds
// (unlike std::sort). Elements are moved only once every comparison is done, so if `less` throws
// the exception passes through and the range is left as it was.
// `less(a, b)` returns true when a must come before b. Requires move-constructible and
// move-assignable elements; uses buffers of the range's size.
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
  const std::size_t count = static_cast<std::size_t>(n);
  std::vector<std::size_t> order(count), merged(count);
  for (std::size_t k = 0; k < count; ++k) order[k] = k;
  for (std::size_t width = 1; width < count; width *= 2) {
    for (std::size_t left = 0; left < count; left += 2 * width) {
      const std::size_t mid = left + width < count ? left + width : count;
      const std::size_t right = mid + width < count ? mid + width : count;
      std::size_t i = left, j = mid, k = left;
      while (i < mid && j < right) {
        // Take from the right run only when it is strictly less: equal elements keep their order.
        if (less(first[order[j]], first[order[i]])) {
          merged[k++] = order[j++];
        } else {
          merged[k++] = order[i++];
        }
      }
      while (i < mid) merged[k++] = order[i++];
      while (j < right) merged[k++] = order[j++];
    }
    order.swap(merged);
  }
  std::vector<Value> sorted;
  sorted.reserve(count);
  for (std::size_t k = 0; k < count; ++k) sorted.push_back(std::move(first[order[k]]));
  for (std::size_t k = 0; k < count; ++k) first[k] = std::move(sorted[k]);
}

// The same stable merge, moving the values themselves from pass to pass instead of positions: the
// faster form where values are small and the comparisons read them, since each pass then reads and
// writes the values in order. Memory-safe for any comparator like SafeSort; if `less` throws, the
// vector holds some permutation of its values.
template <class T, class Less>
void SafeSortValues(std::vector<T>& values, Less less) {
  const std::size_t count = values.size();
  if (count < 2) return;
  std::vector<T> merged(count);
  for (std::size_t width = 1; width < count; width *= 2) {
    for (std::size_t left = 0; left < count; left += 2 * width) {
      const std::size_t mid = left + width < count ? left + width : count;
      const std::size_t right = mid + width < count ? mid + width : count;
      std::size_t i = left, j = mid, k = left;
      while (i < mid && j < right) merged[k++] = less(values[j], values[i]) ? values[j++] : values[i++];
      while (i < mid) merged[k++] = values[i++];
      while (j < right) merged[k++] = values[j++];
    }
    values.swap(merged);
  }
}
