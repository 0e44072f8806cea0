// BucketHashMap: the hash map of the device model, with a fixed bucket count and a defined order.
//
// Keys hash through Hasher (KernelId: Id[0]); an entry lives in bucket hash % bucket count. The
// bucket count is fixed at construction (17 unless given), so the order of iteration is defined:
// bucket by bucket in ascending order, and inside a bucket the most recently added key first.
// This is the order in which the device model hands out the ids of a set.
//
// Lookups go through a second index hashed on the whole key, so they take constant time however
// many keys share a bucket; the index never changes the order.
//
// Not thread-safe. References to entries stay valid until their key is removed or the map is
// cleared; an iterator stays valid until its own entry is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/device/kernel_id.h"

// Hash of the text keys: h = h * 33 + byte over the unsigned bytes.
struct TextKeyHash {
  std::size_t operator()(std::string_view text) const {
    uint32_t h = 0;
    for (char c : text) h = h * 33u + static_cast<unsigned char>(c);
    return h;
  }
};

// Hash of the lookup index over everything that a key's equality compares.
template <class Key>
struct LookupHash {
  std::size_t operator()(const Key& key) const { return std::hash<Key>()(key); }
};
template <>
struct LookupHash<std::string> {
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <>
struct LookupHash<KernelId> {
  std::size_t operator()(const KernelId& id) const {
    uint64_t low = 0, high = 0;
    std::memcpy(&low, &id.Id[0], sizeof low);
    std::memcpy(&high, &id.Id[2], sizeof high);
    const std::size_t name = std::hash<std::string_view>()(id.NameView());
    return name ^ (low * 0x9E3779B97F4A7C15ull) ^ (high * 0xC2B2AE3D27D4EB4Full);
  }
};

template <class Key, class Value, class Hasher>
class BucketHashMap {
 public:
  static constexpr std::size_t kDefaultBuckets = 17;
  using Entry = std::pair<const Key, Value>;

  explicit BucketHashMap(std::size_t buckets = kDefaultBuckets) : buckets_(buckets ? buckets : 1) {}
  BucketHashMap(const BucketHashMap& other) : buckets_(other.buckets_), size_(other.size_) { Reindex(); }
  BucketHashMap& operator=(const BucketHashMap& other) {
    if (this != &other) {
      BucketHashMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  // Moving keeps the lists' nodes, so the index stays valid.
  BucketHashMap(BucketHashMap&&) noexcept = default;
  BucketHashMap& operator=(BucketHashMap&&) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t bucket_count() const { return buckets_.size(); }
  // Makes room in the lookup index for `count` keys (the order does not depend on it).
  void reserve(std::size_t count) { index_.reserve(count); }

  // The value of `key`, or nullptr.
  Value* Find(const Key& key) {
    const auto slot = index_.find(key);
    return slot == index_.end() ? nullptr : &(*slot)->second;
  }
  const Value* Find(const Key& key) const { return const_cast<BucketHashMap*>(this)->Find(key); }
  bool Contains(const Key& key) const { return Find(key) != nullptr; }

  // The value of `key`, added value-initialised when the key is new.
  Value& operator[](const Key& key) {
    if (Value* v = Find(key)) return *v;
    return Add(key, Value());
  }

  // Sets the value of `key` (replacing an existing one). Returns true when the key was new.
  bool Set(const Key& key, Value value) {
    if (Value* v = Find(key)) {
      *v = std::move(value);
      return false;
    }
    Add(key, std::move(value));
    return true;
  }

  // Removes `key`. Returns true when it was present.
  bool Remove(const Key& key) {
    const auto slot = index_.find(key);
    if (slot == index_.end()) return false;
    const typename Bucket::iterator entry = *slot;
    index_.erase(slot);
    BucketOf(key).erase(entry);
    --size_;
    return true;
  }

  void clear() {
    index_.clear();
    for (Bucket& b : buckets_) b.clear();
    size_ = 0;
  }

  template <class MapPtr, class BucketIt, class EntryRef>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = std::remove_reference_t<EntryRef>*;
    using reference = EntryRef;

    Iter() = default;
    // Positioned at the first entry of bucket `bucket` or later (bucket == bucket count: the end).
    Iter(MapPtr map, std::size_t bucket) : map_(map), bucket_(bucket) {
      if (bucket_ < map_->buckets_.size()) it_ = map_->buckets_[bucket_].begin();
      SkipEmpty();
    }
    reference operator*() const { return *it_; }
    pointer operator->() const { return &*it_; }
    Iter& operator++() {
      ++it_;
      SkipEmpty();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iter& other) const {
      if (bucket_ != other.bucket_) return false;
      return map_ == nullptr || bucket_ >= map_->buckets_.size() || it_ == other.it_;
    }

   private:
    void SkipEmpty() {
      while (bucket_ < map_->buckets_.size() && it_ == map_->buckets_[bucket_].end()) {
        if (++bucket_ < map_->buckets_.size()) it_ = map_->buckets_[bucket_].begin();
      }
    }
    MapPtr map_ = nullptr;
    std::size_t bucket_ = 0;
    BucketIt it_{};
  };
  using Bucket = std::list<Entry>;
  using iterator = Iter<BucketHashMap*, typename Bucket::iterator, Entry&>;
  using const_iterator = Iter<const BucketHashMap*, typename Bucket::const_iterator, const Entry&>;

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, buckets_.size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, buckets_.size()); }

 private:
  Bucket& BucketOf(const Key& key) { return buckets_[Hasher()(key) % buckets_.size()]; }

  Value& Add(const Key& key, Value value) {
    Bucket& b = BucketOf(key);
    b.emplace_front(key, std::move(value));
    try {
      index_.insert(b.begin());
    } catch (...) {
      b.pop_front();
      throw;
    }
    ++size_;
    return b.front().second;
  }

  void Reindex() {
    index_.clear();
    index_.reserve(size_);
    for (Bucket& b : buckets_)
      for (auto it = b.begin(); it != b.end(); ++it) index_.insert(it);
  }

  // The index holds list positions and finds them by key (heterogeneous lookup).
  using Slot = typename std::list<Entry>::iterator;
  struct SlotHash {
    using is_transparent = void;
    std::size_t operator()(const Slot& slot) const { return LookupHash<Key>()(slot->first); }
    std::size_t operator()(const Key& key) const { return LookupHash<Key>()(key); }
  };
  struct SlotEqual {
    using is_transparent = void;
    bool operator()(const Slot& a, const Slot& b) const { return a->first == b->first; }
    bool operator()(const Key& key, const Slot& slot) const { return key == slot->first; }
    bool operator()(const Slot& slot, const Key& key) const { return slot->first == key; }
  };

  std::vector<Bucket> buckets_;
  std::size_t size_ = 0;
  std::unordered_set<Slot, SlotHash, SlotEqual> index_;
};

// BucketHashSet: the keys of a BucketHashMap, in the same order.
template <class Key, class Hasher>
class BucketHashSet {
 public:
  explicit BucketHashSet(std::size_t buckets = BucketHashMap<Key, char, Hasher>::kDefaultBuckets) : map_(buckets) {}

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  bool Contains(const Key& key) const { return map_.Contains(key); }
  // Returns true when the key was new.
  bool Add(const Key& key) { return map_.Set(key, 0); }
  bool Remove(const Key& key) { return map_.Remove(key); }
  void clear() { map_.clear(); }

  class const_iterator {
   public:
    using Inner = typename BucketHashMap<Key, char, Hasher>::const_iterator;
    using iterator_category = std::forward_iterator_tag;
    using value_type = Key;
    using difference_type = std::ptrdiff_t;
    using pointer = const Key*;
    using reference = const Key&;

    const_iterator() = default;
    explicit const_iterator(Inner it) : it_(it) {}
    const Key& operator*() const { return it_->first; }
    const Key* operator->() const { return &it_->first; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++it_;
      return old;
    }
    bool operator==(const const_iterator& other) const { return it_ == other.it_; }

   private:
    Inner it_;
  };

  const_iterator begin() const { return const_iterator(map_.begin()); }
  const_iterator end() const { return const_iterator(map_.end()); }

 private:
  BucketHashMap<Key, char, Hasher> map_;
};
