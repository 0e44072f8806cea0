// MemoryDB::Rebuild and the index build.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "orulib/base/text.h"
#include "orulib/memorydb/cache_record.h"
#include "orulib/memorydb/memory_db.h"

namespace oru {
namespace {

// Most bytes one text field's rebuilt pool may take, terminators included. Rebuild checks it
// before StringPoolBuilder::Write, so the 32-bit offsets there cannot wrap.
constexpr uint64_t kMaxTextPool = 0xFFFFFF;

// Stable bottom-up merge sort that stays inside its arrays whatever the comparator answers.
template <class T, class Less>
void MergeSort(std::vector<T>& items, Less less) {
  // Each pass merges neighbouring runs of `width` items into scratch and swaps the arrays. With 5
  // items and width 4, lo = 0, mid = 4 and hi = 5, so the last run may be short or missing. The
  // bounds come from the indexes alone, never from an answer of `less`.
  const size_t n = items.size();
  std::vector<T> scratch(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) scratch[out++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) scratch[out++] = items[i++];
      while (j < hi) scratch[out++] = items[j++];
    }
    items.swap(scratch);
  }
}

// Collects one text field's values in the new record order and lays out the pool: byte-identical texts
// share one entry; the entries stand in the field's compare order, ties broken byte-wise.
class StringPoolBuilder {
 public:
  explicit StringPoolBuilder(TextCompareFunction compare) : compare_(compare ? compare : CompareCollated) {}

  void Add(std::string_view text) {
    // The id is the count of distinct texts so far, so ids run 0, 1, 2 in order of first
    // appearance and index texts_.
    auto [it, fresh] = entries_.try_emplace(std::string(text), static_cast<uint32_t>(texts_.size()));
    if (fresh) {
      // Points at the map's own key, which stays in place when an unordered_map rehashes.
      texts_.push_back(&it->first);
      byte_total_ += text.size() + 1;
    }
    // Recorded for repeated texts too: the position in ordinals_ is the new record number, so Add
    // must run once per record, in the final record order.
    ordinals_.push_back(it->second);
  }

  uint64_t ByteTotal() const { return byte_total_; }

  // Builds the pool; the caller has checked ByteTotal().
  std::unique_ptr<StringPool> Write() {
    // Sorts ids, not strings, so that ordinals_ stays valid and offset_of can translate it
    // afterwards.
    std::vector<uint32_t> order(texts_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    MergeSort(order, [&](uint32_t a, uint32_t b) {
      const char* ta = texts_[a]->c_str();
      const char* tb = texts_[b]->c_str();
      const int32_t d = compare_(ta, tb);
      // Texts that differ in bytes but compare equal still need a fixed order, which makes the
      // layout independent of the order they were added in.
      return d != 0 ? d < 0 : std::strcmp(ta, tb) < 0;
    });
    auto pool = std::make_unique<StringPool>();
    pool->bytes.resize(byte_total_);
    std::vector<uint32_t> offset_of(texts_.size());
    uint32_t at = 0;
    for (uint32_t id : order) {
      const std::string& text = *texts_[id];
      std::memcpy(pool->bytes.data() + at, text.c_str(), text.size() + 1);
      offset_of[id] = at;
      at += static_cast<uint32_t>(text.size()) + 1;
    }
    pool->offsets.resize(ordinals_.size());
    // For "b", "a", "b" the ids are 0, 1, 0. If "a" sorts first it lands at offset 0 and "b" at 2,
    // so the records get offsets 2, 0, 2 and the pool holds 4 bytes.
    for (size_t o = 0; o < ordinals_.size(); ++o) pool->offsets[o] = offset_of[ordinals_[o]];
    return pool;
  }

 private:
  TextCompareFunction compare_;
  std::unordered_map<std::string, uint32_t> entries_;  // text -> id
  std::vector<const std::string*> texts_;              // id -> text
  std::vector<uint32_t> ordinals_;                     // new record number -> id
  uint64_t byte_total_ = 0;
};

// Sorts record numbers 0 .. n - 1 by the pool's values into its index (ties by record number).
bool SortIndex(FieldPool* pool, uint32_t type, uint32_t n) {
  const size_t have = type == kDbInt32 ? pool->int32s.size() : type == kDbUInt8 ? pool->uint8s.size()
                                                                                  : pool->int16s.size();
  // Checked before any value is read, since the comparator indexes the pool with every number
  // below n.
  if (n > have) return false;
  auto value = [&](int32_t r) -> int32_t {
    return type == kDbInt32 ? pool->int32s[r] : type == kDbUInt8 ? pool->uint8s[r] : pool->int16s[r];
  };
  // Built aside and moved in at the end, so a failed allocation leaves the pool's earlier index as
  // it was.
  std::vector<int32_t> index(n);
  for (uint32_t i = 0; i < n; ++i) index[i] = static_cast<int32_t>(i);
  std::stable_sort(index.begin(), index.end(), [&](int32_t a, int32_t b) { return value(a) < value(b); });
  pool->index = std::move(index);
  pool->has_index = true;
  return true;
}

}  // namespace

OruResult MemoryDB::BuildIndex(int32_t k, uint32_t n) {
  // The range test stands first because fields_[k] is read in the same condition. SortIndex tells
  // the integer types apart by this field type.
  if (k < 0 || k >= FieldCount() || !IsDbIntegerType(fields_[k].type)) return ORU_E_BAD_INDEX;
  FieldPool& pool = pools_[k];
  try {
    if (!SortIndex(&pool, fields_[k].type, n)) return ORU_E_BAD_INDEX;
  } catch (const std::bad_alloc&) {
    return ORU_E_OUTOFMEMORY;
  }
  return ORU_S_OK;
}

// Builds every field's new pool in `fresh` and swaps them in only when all are done, so a size
// limit or failed allocation on the way leaves the database unchanged. Each field is filled in the
// same order, live pool records first and cache records after them, because a record's number is
// its position in every pool.
OruResult MemoryDB::Rebuild(OruSimpleProgress* observer) {
  const int32_t field_count = FieldCount();
  const auto steps = static_cast<uint32_t>(field_count) + 1;
  std::vector<int32_t> live;
  std::vector<FieldPool> fresh(fields_.size());
  try {
    // Closes the gaps of deleted records. With 5 pool records, 1 and 3 deleted, and 2 cache
    // entries, live is 0, 2, 4 and total is 5: old record 4 becomes 2, and the cache records
    // become 3 and 4.
    for (uint32_t r = 0; r < pool_count_; ++r) {
      if (!IsDeleted(static_cast<int32_t>(r))) live.push_back(static_cast<int32_t>(r));
    }
    std::vector<const CacheRecord*> cached;
    for (const auto& [r, record] : cache_) cached.push_back(record.get());
    const uint64_t total = live.size() + cached.size();
    // Record numbers are int32_t, so the new count has to fit one.
    if (total > static_cast<uint64_t>(INT32_MAX)) return ORU_E_DB_SIZE_LIMIT;

    for (int32_t k = 0; k < field_count; ++k) {
      // The extra step is the switch-over: three fields report 0, 1 and 2 of 4, then 4 of 4 at the
      // end. The observer's answer is not used, so it cannot stop a rebuild.
      if (observer) observer->Progress(static_cast<uint32_t>(k), steps);
      FieldPool& out = fresh[k];
      switch (fields_[k].type) {
        case kDbInt32:
        case kDbUInt8:
        case kDbInt16: {
          // All integer types are gathered as int32_t and narrowed on storing.
          std::vector<int32_t> values;
          values.reserve(total);
          for (int32_t r : live) values.push_back(PoolInt(k, r));
          for (const CacheRecord* record : cached) values.push_back(record->GetInt(k));
          if (fields_[k].type == kDbInt32) out.int32s = std::move(values);
          if (fields_[k].type == kDbUInt8) out.uint8s.assign(values.begin(), values.end());
          if (fields_[k].type == kDbInt16) out.int16s.assign(values.begin(), values.end());
          // The pool was just filled with exactly `total` values, so the size test in SortIndex
          // cannot fail here.
          if (fields_[k].flags & kDbIndexed) SortIndex(&out, fields_[k].type, static_cast<uint32_t>(total));
          break;
        }
        case kDbText: {
          StringPoolBuilder builder(fields_[k].compare);
          for (int32_t r : live) builder.Add(PoolText(k, r));
          for (const CacheRecord* record : cached) builder.Add(record->GetString(k));
          if (builder.ByteTotal() > kMaxTextPool) return ORU_E_DB_SIZE_LIMIT;
          out.text = builder.Write();
          break;
        }
        case kDbBinary: {
          auto bp = std::make_unique<BinaryPool>();
          // One offset more than there are records: a record's length is the next offset minus its
          // own, also for the last one.
          bp->offsets.reserve(total + 1);
          uint64_t running = 0;
          for (int32_t r : live) {
            bp->offsets.push_back(static_cast<uint32_t>(running));
            running += pools_[k].binary->offsets[r + 1] - pools_[k].binary->offsets[r];
            // Tested in 64 bits after each addition, before the sum is stored as a 32-bit offset.
            if (running > UINT32_MAX) return ORU_E_DB_SIZE_LIMIT;
          }
          for (const CacheRecord* record : cached) {
            bp->offsets.push_back(static_cast<uint32_t>(running));
            running += record->GetBinaryLength(k);
            if (running > UINT32_MAX) return ORU_E_DB_SIZE_LIMIT;
          }
          bp->offsets.push_back(static_cast<uint32_t>(running));
          bp->data.resize(running);
          // Second pass, over the same records in the same order, so i meets the offset that the
          // first pass stored for each.
          size_t i = 0;
          for (int32_t r : live) {
            uint32_t length = 0;
            const uint8_t* block = PoolBinary(k, r, &length);
            if (length) std::memcpy(bp->data.data() + bp->offsets[i], block, length);
            ++i;
          }
          for (const CacheRecord* record : cached) {
            uint32_t length = 0;
            const uint8_t* block = record->GetBinary(k, &length);
            if (block && length) std::memcpy(bp->data.data() + bp->offsets[i], block, length);
            ++i;
          }
          out.binary = std::move(bp);
          break;
        }
        default:
          break;
      }
    }
    // Everything is built: switch over.
    pools_.swap(fresh);
    // The pools now hold these records under new numbers, so cache entries and deletion marks
    // keyed by the old ones must go together with the swap.
    cache_.clear();
    deleted_.clear();
    pool_count_ = static_cast<uint32_t>(total);
  } catch (const std::bad_alloc&) {
    return ORU_E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return ORU_E_OUTOFMEMORY;
  }
  if (observer) observer->Progress(steps, steps);
  return ORU_S_OK;
}

}  // namespace oru
