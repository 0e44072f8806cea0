/*
 * Orders and shuffles arrays of ids and texts. A sort that needs device data first reads one key
 * per element, then sorts positions by those keys and rebuilds the array in that order, so the
 * device is not called while the sort runs. Track keys are whole records compared column by
 * column, playlist keys are names. The shuffles share one swap loop, which gives the same result
 * for the same seed, size and swap count.
 */
#include "core/device/id_ordering.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/device/audio_type.h"
#include "core/device/device_exception.h"
#include "core/device/kernel_device.h"
#include "core/device/sortable_arrays.h"
#include "core/util/random15.h"
#include "core/util/safe_sort.h"
#include "core/util/utf8.h"

namespace {

// Compares instead of subtracting, so distant values cannot overflow and unsigned ones cannot
// wrap.
template <class T>
int CompareNumbers(T a, T b) {
  if (a > b) return 1;
  if (a < b) return -1;
  return 0;
}

int CompareColumn(const _AUDIODATA& a, const _AUDIODATA& b, uint16_t column) {
  switch (column) {
    case TrackColumnArtist: return CompareStringsNoCase(a.Artist.View(), b.Artist.View());
    case TrackColumnAlbum: return CompareStringsNoCase(a.Album.View(), b.Album.View());
    case TrackColumnTrackNumber: return CompareNumbers(a.TrackNumber, b.TrackNumber);
    case TrackColumnTitle: return CompareStringsNoCase(a.Title.View(), b.Title.View());
    case TrackColumnFileType:
      // File types are ordered by their extension text, not by their numeric code, so two codes
      // with the same extension compare equal.
      return CompareStringsNoCase(AudioTypeToExtension(a.FileType), AudioTypeToExtension(b.FileType));
    case TrackColumnBitrate: return CompareNumbers(a.Bitrate, b.Bitrate);
    case TrackColumnLength: return CompareNumbers(a.Length, b.Length);
    case TrackColumnYear: return CompareNumbers(a.Year, b.Year);
    case TrackColumnGenre: return CompareStringsNoCase(a.Genre.View(), b.Genre.View());
    case TrackColumnComment: return CompareStringsNoCase(a.Comment.View(), b.Comment.View());
    case TrackColumnSize: return CompareNumbers(a.Size, b.Size);
    case TrackColumnLocked: return CompareNumbers(a.Locked, b.Locked);
    // An unknown column decides nothing, and the comparison moves on to the next one.
    default: return 0;
  }
}

// `swaps` swaps of two elements drawn from Random15(seed), each index checked against the size.
template <class Vector>
void SwapShuffle(Vector& items, int64_t swaps, uint32_t seed) {
  const int64_t n = static_cast<int64_t>(items.size());
  if (n == 0) return;
  Random15 random(seed);
  // Each pass draws i and then j from the same generator. Changing the order or number of draws
  // would change the result that a given seed produces. i and j may be equal, which leaves the
  // array as it was.
  for (int64_t k = 0; k < swaps; ++k) {
    const int64_t i = random.NextIndex(n);
    const int64_t j = random.NextIndex(n);
    if (i < 0 || i >= n || j < 0 || j >= n) throw std::out_of_range("shuffle index out of range");
    std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
  }
}

// Sorts `items` by keys fetched once each; an element whose key could not be fetched (nullopt) goes
// last, in its original order. `less` compares two fetched keys.
template <class Vector, class Key, class Less>
void SortByFetchedKeys(Vector& items, std::vector<std::optional<Key>>& keys, Less less) {
  // Positions are sorted instead of elements, because keys[k] belongs to the element originally at
  // k. With the keys none, "b", "a" the order becomes 2, 1, 0, and the element without a key ends
  // up last.
  std::vector<std::size_t> order(items.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  SafeSort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const bool has_x = keys[x].has_value(), has_y = keys[y].has_value();
    if (has_x != has_y) return has_x;  // failed fetches last
    if (!has_x) return false;
    return less(*keys[x], *keys[y]);
  });
  Vector sorted = items;  // keeps the array's own members (its device)
  for (std::size_t k = 0; k < order.size(); ++k) sorted[k] = items[order[k]];
  items.swap(sorted);
}

}  // namespace

int CompareStringsNoCase(std::string_view a, std::string_view b) { return utf8::CompareNoCase(a, b); }

int CompareTracksByColumns(const _AUDIODATA& a, const _AUDIODATA& b, const std::vector<uint16_t>& columns) {
  // The album test is exact, although the album column itself is compared case-blind. On one
  // album, track 2 comes before track 10 whatever their artists are; equal numbers fall through to
  // the column loops.
  if (columns.empty() && a.Album.View() == b.Album.View()) {
    if (a.TrackNumber > b.TrackNumber) return 1;
    if (a.TrackNumber < b.TrackNumber) return -1;
  }
  // Marks the columns already compared so that the second loop skips them. With column 3 given,
  // the order is 3, 0, 1, 2, 4 and so on up to 11. Ids above 11 must not index this array.
  bool given[kTrackColumnCount] = {};
  for (uint16_t column : columns) {
    if (const int result = CompareColumn(a, b, column); result != 0) return result;
    if (column < kTrackColumnCount) given[column] = true;
  }
  for (uint16_t column = 0; column < kTrackColumnCount; ++column) {
    if (given[column]) continue;
    if (const int result = CompareColumn(a, b, column); result != 0) return result;
  }
  return 0;
}

uint32_t TickSeed() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits, so the value starts again from 0 after about 49.7 days.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// ---- SortableKernelIdArray --------------------------------------------------------------------------

void SortableKernelIdArray::SortById(int direction) {
  // Zero counts as ascending; only a negative direction reverses the order.
  const bool ascending = direction >= 0;
  SafeSort(begin(), end(), [ascending](const KernelId& a, const KernelId& b) {
    // Only the first word is compared, as unsigned: a word with its top bit set sorts after all
    // those without it.
    const uint32_t x = static_cast<uint32_t>(a.Id[0]), y = static_cast<uint32_t>(b.Id[0]);
    return ascending ? x < y : y < x;
  });
}

void SortableKernelIdArray::SortByColumn(int column) {
  if (Device == nullptr) throw std::logic_error("SortByColumn: the array is bound to no device");
  std::vector<std::optional<_AUDIODATA>> records(size());
  for (std::size_t k = 0; k < size(); ++k) {
    // A device error costs only this element its key. Any other exception leaves the function
    // before the array has been touched.
    try {
      _AUDIODATA record;
      Device->GetTrackInfo((*this)[k], record);
      records[k] = record;
    } catch (const KernelDeviceException&) {
      // Ordered last.
    }
  }
  std::vector<uint16_t> columns;
  // A negative column gives an empty list, which turns on the album and track number rule. Large
  // values are capped because a plain cast would turn 65536 into 0, the artist column.
  if (column >= 0) columns.push_back(static_cast<uint16_t>(column > 0xFFFF ? 0xFFFF : column));
  SortByFetchedKeys(*this, records, [&columns](const _AUDIODATA& a, const _AUDIODATA& b) {
    return CompareTracksByColumns(a, b, columns) < 0;
  });
}

void ShuffleIds(std::vector<KernelId>& ids, int64_t swaps, uint32_t seed) { SwapShuffle(ids, swaps, seed); }

// Five swaps per element, so 10 ids get 50 swaps; the product is formed in 64 bits.
void SortableKernelIdArray::Shuffle(uint32_t seed) { ShuffleIds(*this, 5 * static_cast<int64_t>(size()), seed); }
void SortableKernelIdArray::Shuffle() { Shuffle(TickSeed()); }

// ---- SortablePlaylistIdArray ------------------------------------------------------------------------

void SortablePlaylistIdArray::SortByName() {
  if (Device == nullptr) throw std::logic_error("SortByName: the array is bound to no device");
  std::vector<std::optional<std::string>> names(size());
  for (std::size_t k = 0; k < size(); ++k) {
    try {
      names[k] = Device->GetPlaylistName((*this)[k]);
    } catch (const KernelDeviceException&) {
      // Ordered last.
    }
  }
  // Names are compared case-sensitively here, unlike the text columns of tracks.
  SortByFetchedKeys(*this, names, [](const std::string& a, const std::string& b) { return utf8::Compare(a, b) < 0; });
}

// ---- CSortableStringArray ---------------------------------------------------------------------------

void CSortableStringArray::Sort(Comparator compare) {
  // The comparator is three-way; only a negative result puts a before b.
  SafeSort(begin(), end(), [compare](const std::string& a, const std::string& b) { return compare(a, b) < 0; });
}

// One swap per element here, against five for ids.
void CSortableStringArray::Shuffle(uint32_t seed) { SwapShuffle(*this, static_cast<int64_t>(size()), seed); }
void CSortableStringArray::Shuffle() { Shuffle(TickSeed()); }
