/*
 * Checks that SafeSort matches std::stable_sort for a proper comparator, keeps every element when
 * the comparator is inconsistent, and leaves the range untouched when the comparator throws.
 */
#include "core/util/safe_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(SafeSort, SortsStably) {
  std::mt19937 rng(42);
  for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 16u, 17u, 100u, 1000u}) {
    std::vector<std::pair<int, int>> items;
    // Keys from 0 to 9 repeat often, and the second number is the original position, so comparing
    // whole pairs exposes any unstable swap.
    for (std::size_t i = 0; i < n; ++i) items.push_back({static_cast<int>(rng() % 10), static_cast<int>(i)});
    auto expected = items;
    const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(expected.begin(), expected.end(), byKey);
    SafeSort(items.begin(), items.end(), byKey);
    EXPECT_EQ(items, expected) << n;
  }
}

// Comparators that are not orders must still give a permutation of the input without touching
// memory outside it (run under AddressSanitizer).
TEST(SafeSort, InconsistentComparatorsStayInBounds) {
  std::mt19937 rng(7);
  for (std::size_t n : {2u, 5u, 31u, 64u, 257u, 2000u}) {
    std::vector<std::string> items;
    // Each string has over 30 characters, beyond the inline buffer of common implementations, so
    // lost or doubled elements involve heap memory that AddressSanitizer watches.
    for (std::size_t i = 0; i < n; ++i) items.push_back("item number " + std::to_string(i) + std::string(20, 'x'));
    auto sorted = items;
    std::sort(sorted.begin(), sorted.end());

    const std::vector<std::function<bool(const std::string&, const std::string&)>> comparators = {
        [&](const std::string&, const std::string&) { return rng() % 2 == 0; },
        [](const std::string&, const std::string&) { return true; },
        [](const std::string& a, const std::string& b) { return a <= b; },
        [](const std::string& a, const std::string& b) { return (a.size() + b.size()) % 3 == 0; },
    };
    for (const auto& less : comparators) {
      auto work = items;
      SafeSort(work.begin(), work.end(), less);
      // The order after such a comparator means nothing, so the result is sorted normally and
      // compared as a set of elements.
      std::sort(work.begin(), work.end());
      EXPECT_EQ(work, sorted) << n;
    }
  }
}

TEST(SafeSort, ThrowingComparatorLeavesTheRangeAsItWas) {
  const std::vector<std::string> original = {"e", "c", "i", "a", "g", "b"};
  std::vector<std::string> items = original;
  int calls = 0;
  EXPECT_THROW(SafeSort(items.begin(), items.end(),
                        [&](const std::string& a, const std::string& b) {
                          // Sorting six elements takes at least five comparisons, so the throw is
                          // certain to happen while work is under way.
                          if (++calls == 5) throw std::runtime_error("comparison failed");
                          return a < b;
                        }),
               std::runtime_error);
  EXPECT_EQ(items, original);
}

}  // namespace
