// TextIdTable: text keys to KernelIds, for lookups only (no iteration, so no order to keep).
//
// A KernelId is 276 bytes, but a track's is mostly zeros: the table keeps its four words and the
// bytes of its name field up to the last non-zero one, next to the key in one byte store, and an
// open-addressing table of entry numbers finds them. Filling it takes no allocation per key, so an
// index of 100,000 tracks takes about 100 bytes a track, not a node of 300 scattered over the heap,
// and a lookup reads one slot (with part of the key's hash, so most misses never read a key) and
// then the entry. Find gives back the same 276 bytes that Set was given.
//
// Keys compare exactly (case-sensitive). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/kernel_id.h"

class TextIdTable {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Makes room for `count` keys.
  void reserve(std::size_t count);

  // Writes the id of `key` to `out`: true, or false (and `out` unchanged) when the key is absent.
  bool Find(std::string_view key, KernelId& out) const;
  bool Contains(std::string_view key) const { return FindEntry(key, Hash(key)) != nullptr; }

  // Sets the id of `key` (replacing an existing one). Returns true when the key was new.
  bool Set(std::string_view key, const KernelId& id);

  // Empties the table and gives its memory back.
  void clear();

 private:
  struct Entry {
    int32_t words[4];
    uint32_t key_begin;   // in bytes_
    uint32_t key_size;
    uint32_t name_begin;  // the name field's bytes up to the last non-zero one, in bytes_
    uint32_t name_size;
  };
  struct Slot {
    uint32_t entry;  // entry number + 1; 0: free
    uint32_t tag;    // the high half of the key's hash
  };

  static std::size_t Hash(std::string_view key);
  static uint32_t Tag(std::size_t hash) { return static_cast<uint32_t>(static_cast<uint64_t>(hash) >> 32); }
  std::size_t Mask() const { return slots_.size() - 1; }
  std::string_view KeyOf(const Entry& e) const { return std::string_view(bytes_).substr(e.key_begin, e.key_size); }

  const Entry* FindEntry(std::string_view key, std::size_t hash) const;
  // Appends the bytes of `id` after its four words to bytes_, then sets `e` to the id.
  void StoreName(Entry& e, const KernelId& id);
  void Rehash(std::size_t slot_count);

  std::vector<Slot> slots_;  // a power of two, at most half taken; empty until the first key
  std::vector<Entry> entries_;
  std::string bytes_;  // keys and names
};
