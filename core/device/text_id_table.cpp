/*
 * Maps texts to ids with an open-addressing hash table over two growing stores. A slot holds an
 * entry number counted from 1, with 0 for empty, and a tag from the hash; the entry holds the id's
 * words and the offsets of its key and name in one shared byte string. Set grows the slots before
 * it adds an entry, so at least half of them stay free and every probe ends at an empty one.
 */
#include "core/device/text_id_table.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

constexpr std::size_t kMinSlots = 16;
// Entry numbers and byte offsets are 32-bit.
constexpr std::size_t kMaxEntries = UINT32_MAX / 2;
constexpr std::size_t kMaxBytes = UINT32_MAX;

// A power of two at least twice the count.
std::size_t SlotCountFor(std::size_t count) {
  // Count 8 still fits 16 slots; count 9 needs 18 and gets 32.
  std::size_t slots = kMinSlots;
  while (slots < 2 * count) slots *= 2;
  return slots;
}

// The bytes of the id after its four words (name and padding), up to the last non-zero one.
std::string_view NameBytes(const KernelId& id) {
  const char* begin = reinterpret_cast<const char*>(&id) + sizeof id.Id;
  constexpr std::size_t kSize = sizeof(KernelId) - sizeof id.Id;
  static constexpr char kZeros[kSize] = {};
  // Usually the name is followed by zeros only.
  const std::size_t name = ::strnlen(id.Name, sizeof id.Name);
  if (std::memcmp(begin + name, kZeros, kSize - name) == 0) return std::string_view(begin, name);
  // Some byte after the name is non-zero here, so the loop stops before size reaches 0. Those
  // bytes are kept so that Find can give them back.
  std::size_t size = kSize;
  while (begin[size - 1] == 0) --size;
  return std::string_view(begin, size);
}

}  // namespace

std::size_t TextIdTable::Hash(std::string_view key) { return std::hash<std::string_view>()(key); }

void TextIdTable::reserve(std::size_t count) {
  if (count > kMaxEntries) count = kMaxEntries;
  entries_.reserve(count);
  if (SlotCountFor(count) > slots_.size()) Rehash(SlotCountFor(count));
}

const TextIdTable::Entry* TextIdTable::FindEntry(std::string_view key, std::size_t hash) const {
  // After clear there are no slots at all, so the probe below must not start.
  if (entries_.empty()) return nullptr;
  for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
    const Slot& slot = slots_[i];
    if (slot.entry == 0) return nullptr;
    const Entry& e = entries_[slot.entry - 1];
    if (slot.tag == Tag(hash) && KeyOf(e) == key) return &e;
  }
}

bool TextIdTable::Find(std::string_view key, KernelId& out) const {
  const Entry* e = FindEntry(key, Hash(key));
  if (e == nullptr) return false;
  KernelId id;
  std::memcpy(id.Id, e->words, sizeof id.Id);
  std::memcpy(reinterpret_cast<char*>(&id) + sizeof id.Id, bytes_.data() + e->name_begin, e->name_size);
  out = id;
  return true;
}

void TextIdTable::StoreName(Entry& e, const KernelId& id) {
  const std::string_view name = NameBytes(id);
  const std::size_t begin = bytes_.size();
  // Checked before anything changes: a throw here or in the append leaves the entry with its old
  // words and name.
  if (begin + name.size() > kMaxBytes) throw std::length_error("TextIdTable");
  bytes_.append(name);
  std::memcpy(e.words, id.Id, sizeof e.words);
  e.name_begin = static_cast<uint32_t>(begin);
  e.name_size = static_cast<uint32_t>(name.size());
}

bool TextIdTable::Set(std::string_view key, const KernelId& id) {
  const std::size_t hash = Hash(key);
  if (const Entry* found = FindEntry(key, hash)) {
    // Keeps the old name bytes (the store only grows until clear) unless the new ones fit there.
    Entry& e = entries_[static_cast<std::size_t>(found - entries_.data())];
    const std::string_view name = NameBytes(id);
    // A name that fits is written in place, and the room it gives up is forgotten: after 5 bytes
    // are replaced by 3, a later 5-byte name is appended at the end.
    if (name.size() <= e.name_size) {
      std::memcpy(e.words, id.Id, sizeof e.words);
      bytes_.replace(e.name_begin, name.size(), name);
      e.name_size = static_cast<uint32_t>(name.size());
    } else {
      StoreName(e, id);
    }
    return false;
  }
  if (entries_.size() >= kMaxEntries || bytes_.size() + key.size() > kMaxBytes) throw std::length_error("TextIdTable");
  if (SlotCountFor(entries_.size() + 1) > slots_.size()) Rehash(SlotCountFor(entries_.size() + 1));

  const std::size_t bytes_size = bytes_.size();
  Entry e{};
  e.key_begin = static_cast<uint32_t>(bytes_size);
  e.key_size = static_cast<uint32_t>(key.size());
  try {
    bytes_.append(key);
    StoreName(e, id);
    entries_.push_back(e);
  } catch (...) {
    // Drops the key and name bytes already appended; no slot refers to the entry yet, so the table
    // is as before.
    bytes_.resize(bytes_size);
    throw;
  }
  std::size_t i = hash & Mask();
  while (slots_[i].entry != 0) i = (i + 1) & Mask();
  slots_[i] = Slot{static_cast<uint32_t>(entries_.size()), Tag(hash)};
  return true;
}

void TextIdTable::clear() {
  std::vector<Slot>().swap(slots_);
  std::vector<Entry>().swap(entries_);
  std::string().swap(bytes_);
}

// Rebuilds the slots alone; entries keep their numbers and bytes. The slot count must be a power
// of two for the mask to work: hash 21 goes to slot 5 of 16, but 21 of 32. The old slots stay in
// use until the final swap, so a failed allocation loses nothing.
void TextIdTable::Rehash(std::size_t slot_count) {
  std::vector<Slot> slots(slot_count, Slot{0, 0});
  const std::size_t mask = slot_count - 1;
  for (std::size_t n = 0; n < entries_.size(); ++n) {
    const std::size_t hash = Hash(KeyOf(entries_[n]));
    std::size_t i = hash & mask;
    while (slots[i].entry != 0) i = (i + 1) & mask;
    slots[i] = Slot{static_cast<uint32_t>(n + 1), Tag(hash)};
  }
  slots_.swap(slots);
}
