/*
 * Keeps the catalogue as three maps by FID, turns them into an image and reads an image back into
 * them. Adding, updating and deleting touch only the maps; the image follows when Build succeeds.
 * Build lays out the sorted indexes, then the records, then the FID table, and each part notes in
 * the map entries the word positions that a later part writes. Parse goes the other way, from the
 * table through the records to the value nodes, and ignores the index chains, which Build makes
 * anew. The text comparison and group key helpers decide order and grouping.
 */
#include "orulib/channels/slatedb/slate_model.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "orulib/base/text.h"

namespace oru {
namespace {

bool IsAsciiAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Bytes from 0x80 up count as parts of words, so a leading non-ASCII letter is not skipped like
// punctuation.
bool IsWordByte(uint8_t c) { return IsAsciiAlnum(c) || c >= 0x80; }

// Folds ASCII lower case to upper and turns every byte that is not a word byte into a space, so
// "a-b" and "A b" sort as equal.
uint8_t SortByte(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  if (IsWordByte(c)) return c;
  return ' ';
}

// Integers of the indexes compare as the image stores them (24 bits), so a parsed image sorts as built.
int32_t Stored(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFFFF); }

// A value of -1 compares as 0xFFFFFF and so sorts last, not first.
int CompareInt(int32_t a, int32_t b) {
  a = Stored(a);
  b = Stored(b);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareField(const SlateTuneFields& a, const SlateTuneFields& b, int field) {
  if (SlateTuneFieldType(field) == SlateFieldType::kText) return SlateCompareText(a[field].text, b[field].text);
  return CompareInt(a[field].integer, b[field].integer);
}

// Tie-break chains of the track indexes 0 to 5 (field 6 is the track number).
const std::vector<int> kChains[6] = {{2, 1, 6}, {6}, {1, 6}, {0, 2, 1, 6}, {0, 2, 1, 6}, {1, 6}};

// Grows on demand; refuses to pass the 24-bit word limit.
class WordWriter {
 public:
  explicit WordWriter(std::vector<uint8_t>* out) : out_(out) {}
  bool ok() const { return ok_; }

  // Stores the low 24 bits and returns the next word's position. After a failure it writes nothing
  // but still returns a position, so callers can chain writes and test ok() later.
  uint32_t Int(uint32_t at, uint32_t value) {
    if (!Grow(uint64_t{at} + 1)) return at + 1;
    uint8_t* p = out_->data() + uint64_t{at} * 3;
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    return at + 1;
  }
  uint32_t Text(uint32_t at, std::string_view text) {
    const uint32_t words = SlateWords::TextWords(text.size());
    // Catches a huge length before its word count, cut to 32 bits, could pass the limit check in
    // Grow.
    if (text.size() >= kSlateMaxWords * 3ull) ok_ = false;
    if (!Grow(uint64_t{at} + words)) return at + 1;
    uint8_t* p = out_->data() + uint64_t{at} * 3;
    // Zeroing all the words first supplies the end byte and the padding: "abc" takes two words,
    // the second all zero.
    memset(p, 0, size_t{words} * 3);
    memcpy(p, text.data(), text.size());
    return at + words;
  }
  uint32_t Bytes16(uint32_t at, const std::array<uint8_t, 16>& bytes) {
    if (!Grow(uint64_t{at} + 6)) return at + 6;
    memcpy(out_->data() + uint64_t{at} * 3, bytes.data(), 16);  // the last two bytes stay 0xFF
    return at + 6;
  }

 private:
  // Makes the buffer at least `words` long. New bytes are 0xFF, so a word that is skipped reads as
  // none until it is set. A failure is permanent: every later write is refused.
  bool Grow(uint64_t words) {
    if (!ok_) return false;
    if (words > kSlateMaxWords) {
      ok_ = false;
      return false;
    }
    if (words * 3 > out_->size()) {
      try {
        if (words * 3 > out_->capacity()) out_->reserve(std::max<uint64_t>(words * 3, out_->capacity() * 2));
        out_->resize(words * 3, 0xFF);
      } catch (const std::bad_alloc&) {
        ok_ = false;
        return false;
      }
    }
    return true;
  }

  std::vector<uint8_t>* out_;
  bool ok_ = true;
};

// Points into the maps of the model, so no record may be added or erased while entries are in use.
struct Entry {
  uint32_t fid;
  const SlateField* value;  // the index's own field
  const SlateTuneFields* tune;  // null for playlists and other files
};

}  // namespace

// Leading bytes that are not word bytes are skipped, so "(Abc" equals "abc". When one text is the
// start of the other, the shorter sorts first: "abc" comes before "abc!".
int SlateCompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && !IsWordByte(static_cast<uint8_t>(a[i]))) ++i;
  while (j < b.size() && !IsWordByte(static_cast<uint8_t>(b[j]))) ++j;
  for (;; ++i, ++j) {
    const bool a_end = i >= a.size();
    const bool b_end = j >= b.size();
    if (a_end || b_end) return a_end && b_end ? 0 : (a_end ? -1 : 1);
    const uint8_t x = SortByte(static_cast<uint8_t>(a[i]));
    const uint8_t y = SortByte(static_cast<uint8_t>(b[j]));
    if (x != y) return x < y ? -1 : 1;
  }
}

// Applies the skipping and folding of SlateCompareText once, so comparing two keys as plain
// strings gives the same order.
std::string SlateTextKey(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && !IsWordByte(static_cast<uint8_t>(text[i]))) ++i;
  std::string key;
  key.reserve(text.size() - i);
  for (; i < text.size(); ++i) key.push_back(static_cast<char>(SortByte(static_cast<uint8_t>(text[i]))));
  return key;
}

// Names the group a value is listed under; an empty key means the value opens no group of its own.
std::string SlateGroupKey(int index, const SlateField& value) {
  switch (index) {
    case 0:
    case 1:
    case 2:
    case 6:
    case 7:
      for (const char ch : value.text) {
        const auto c = static_cast<uint8_t>(ch);
        if (IsAsciiAlnum(c)) return std::string(1, static_cast<char>(SortByte(c)));
        // Leaves only the loop, so a text whose first word byte is not ASCII gets "?", as does one
        // without any word byte. "(1999)" gets "1".
        if (c >= 0x80) break;
      }
      return "?";
    case 4: {
      const int32_t year = Stored(value.integer);
      if (year >= 9999) return std::string();
      // The last digit is dropped and written back as 0: 1987 gives 198 and then "1980s".
      return StringPrintf("%03d0s", year / 10);
    }
    default:
      return std::string();
  }
}

void SlateDatabaseModel::Clear() {
  tunes_.clear();
  playlists_.clear();
  files_.clear();
  // Swapping with an empty vector releases the memory, which clear() need not do. Pointers handed
  // out by Build end here.
  std::vector<uint8_t>().swap(image_);
}

bool SlateDatabaseModel::HasRecord(uint32_t fid) const {
  return tunes_.count(fid) || playlists_.count(fid) || files_.count(fid);
}

// The kind, field 1 of the record, selects the map; any other kind has none and is refused by the
// callers that add or update.
std::map<uint32_t, SlateOther>* SlateDatabaseModel::OthersOfKind(int32_t kind) {
  if (kind == static_cast<int32_t>(kSlateKindPlaylist)) return &playlists_;
  if (kind == static_cast<int32_t>(kSlateKindOther)) return &files_;
  return nullptr;
}

// A FID may be in only one of the three maps, hence the check across all of them.
int SlateDatabaseModel::AddTune(uint32_t fid, const SlateTuneFields& fields) {
  if (HasRecord(fid)) return kSlateFidInUse;
  try {
    tunes_[fid].fields = fields;
  } catch (const std::bad_alloc&) {
    // The subscript may already have made an empty record when the copy fails, so it is taken out
    // again.
    tunes_.erase(fid);
    return kSlateNoMemory;
  }
  return kSlateModelOk;
}

int SlateDatabaseModel::UpdateTune(uint32_t fid, const SlateTuneFields& fields) {
  const auto it = tunes_.find(fid);
  if (it == tunes_.end()) return kSlateNoRecord;
  try {
    // Copying first and swapping afterwards leaves the old fields whole when memory runs out.
    SlateTuneFields copy = fields;
    it->second.fields.swap(copy);
  } catch (const std::bad_alloc&) {
    return kSlateNoMemory;
  }
  return kSlateModelOk;
}

int SlateDatabaseModel::AddOther(uint32_t fid, const SlateOtherFields& fields) {
  auto* map = OthersOfKind(fields[1].integer);
  if (!map) return kSlateBadKind;
  if (HasRecord(fid)) return kSlateFidInUse;
  try {
    (*map)[fid].fields = fields;
  } catch (const std::bad_alloc&) {
    map->erase(fid);
    return kSlateNoMemory;
  }
  return kSlateModelOk;
}

// The record is sought only in the map of the new kind, so an update cannot turn a playlist into
// another file: it returns kSlateNoRecord.
int SlateDatabaseModel::UpdateOther(uint32_t fid, const SlateOtherFields& fields) {
  auto* map = OthersOfKind(fields[1].integer);
  if (!map) return kSlateBadKind;
  const auto it = map->find(fid);
  if (it == map->end()) return kSlateNoRecord;
  try {
    SlateOtherFields copy = fields;
    it->second.fields.swap(copy);
  } catch (const std::bad_alloc&) {
    return kSlateNoMemory;
  }
  return kSlateModelOk;
}

int SlateDatabaseModel::DeleteRecord(uint32_t fid) {
  if (tunes_.erase(fid) || playlists_.erase(fid) || files_.erase(fid)) return kSlateModelOk;
  return kSlateNoRecord;
}

// Works in a local buffer and swaps it in at the end, so on failure the previous image and the
// caller's outputs stay as they were. On success the pointer is valid until the next successful
// Build, Clear or Parse.
int SlateDatabaseModel::Build(const uint8_t** image, uint32_t* size) {
  // FIDs are stored in 24-bit words: a larger one would come back as another file's FID.
  auto too_large = [](const auto& map) { return !map.empty() && map.rbegin()->first > kSlateNone; };
  if (too_large(tunes_) || too_large(playlists_) || too_large(files_)) return kSlateNoMemory;
  std::vector<uint8_t> out;
  WordWriter w(&out);
  try {
    out.reserve(3 * 1024);
  } catch (const std::bad_alloc&) {
    return kSlateNoMemory;
  }
  w.Int(19, kSlateNone);  // the header exists even before its words are set
  uint32_t p = kSlateHeaderWords;

  std::vector<Entry> entries;
  for (int i = 0; i < kSlateIndexCount; ++i) {
    const uint32_t head = p;
    // The head starts both the index and its group chain. For index 0 it is at word 20, its text
    // "title" takes words 22 and 23, and the first node follows at 24.
    w.Int(5 + 2 * i, head);
    w.Int(p + 1, kSlateNone);
    p = w.Text(p + 2, kSlateIndexNames[i]);
    uint32_t group_node = head;
    std::string group_key = kSlateIndexNames[i];
    uint32_t previous_value = kSlateNone;

    entries.clear();
    if (i < 6) {
      for (auto& [fid, tune] : tunes_) {
        // Positions from an earlier build are dropped, since they refer to the old layout.
        tune.value_node[i] = kSlateNone;
        tune.group_node[i] = kSlateNone;
        if (fid != kSlateNone) entries.push_back({fid, &tune.fields[i], &tune.fields});
      }
    } else {
      for (auto& [fid, other] : (i == 6 ? playlists_ : files_)) {
        other.value_node = kSlateNone;
        other.group_node = kSlateNone;
        if (fid != kSlateNone) entries.push_back({fid, &other.fields[0], nullptr});
      }
    }
    const bool integer = SlateIndexIsInteger(i);
    auto compare_value = [&](const Entry& a, const Entry& b) {
      return integer ? CompareInt(a.value->integer, b.value->integer) : SlateCompareText(a.value->text, b.value->text);
    };
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      if (const int c = compare_value(a, b)) return c < 0;
      if (i < 6) {
        for (const int f : kChains[i]) {
          // For index 0, tunes of equal title are ordered by artist, then source, then track
          // number.
          if (const int c = CompareField(*a.tune, *b.tune, f)) return c < 0;
        }
      }
      return a.fid < b.fid;  // records equal in the whole chain: by FID, so builds reproduce
    });

    for (size_t start = 0; start < entries.size();) {
      // Entries that compare equal share one value node, whatever their spelling.
      size_t end = start + 1;
      while (end < entries.size() && compare_value(entries[start], entries[end]) == 0) ++end;
      // The node holds one spelling, that of the last entry in the run. With "Abba" and "ABBA" in
      // one run, both records read back with the same text after Parse.
      const SlateField& value = *entries[end - 1].value;
      const std::string key = SlateGroupKey(i, value);
      // Only the current key is compared. Empty texts sort before digits and non-ASCII ones after
      // Z, so "?" can head two groups of one index. An empty key leaves the current group in
      // force.
      if (!key.empty() && key != group_key) {
        // The old group's first word could not be known until now; the second word of the new one
        // points back.
        w.Int(group_node, p);
        w.Int(p + 1, group_node);
        group_node = p;
        group_key = key;
        p = w.Text(p + 2, key);
      }
      const uint32_t node = p;
      // The first node is linked from the header, later ones from the first word of the node
      // before.
      w.Int(previous_value == kSlateNone ? 4 + 2 * i : previous_value, node);
      w.Int(node + 1, previous_value);
      // With FIDs at words 3 and 4, a node of two entries has its value at word 5, where NodeValue
      // looks for it.
      w.Int(node + 2, static_cast<uint32_t>(end - start));
      p = node + 3;
      for (size_t k = start; k < end; ++k) p = w.Int(p, entries[k].fid);
      p = integer ? w.Int(p, static_cast<uint32_t>(value.integer)) : w.Text(p, value.text);
      for (size_t k = start; k < end; ++k) {
        const uint32_t fid = entries[k].fid;
        if (i < 6) {
          SlateTune& tune = tunes_.at(fid);
          // The record section writes these positions later, so the indexes must be finished
          // first.
          tune.value_node[i] = node;
          tune.group_node[i] = group_node;
        } else {
          SlateOther& other = (i == 6 ? playlists_ : files_).at(fid);
          other.value_node = node;
          other.group_node = group_node;
        }
      }
      previous_value = node;
      start = end;
      if (!w.ok()) return kSlateNoMemory;
    }
    // Closes both chains. An index without entries gets none in its header word, which IterStart
    // reports as kSlateAbsent.
    w.Int(previous_value == kSlateNone ? 4 + 2 * i : previous_value, kSlateNone);
    w.Int(group_node, kSlateNone);
  }

  // A record's FID table entry carries bit 23 for the other kinds, so records must lie below it.
  auto placeable = [&](uint32_t at) { return at < kSlateOtherBit; };

  w.Int(3, p);
  p = w.Int(p, static_cast<uint32_t>(tunes_.size()));
  for (auto& [fid, tune] : tunes_) {
    // Kept for the FID table, which is written after all records.
    tune.position = p;
    if (!placeable(p)) return kSlateNoMemory;
    // Six pairs take 12 words; the remaining fields follow inline from position + 12, where
    // GetField starts its walk.
    for (int f = 0; f < 6; ++f) {
      p = w.Int(p, tune.value_node[f]);
      p = w.Int(p, tune.group_node[f]);
    }
    for (int f = 6; f < kSlateTuneFields; ++f) {
      const SlateField& field = tune.fields[f];
      switch (SlateTuneFieldType(f)) {
        case SlateFieldType::kText:
          p = w.Text(p, field.text);
          break;
        case SlateFieldType::kBytes16:
          p = w.Bytes16(p, field.bytes);
          break;
        case SlateFieldType::kInteger:
          p = w.Int(p, static_cast<uint32_t>(field.integer));
          break;
      }
    }
    if (!w.ok()) return kSlateNoMemory;
  }
  // Each of these records is five words: value node, group node and fields 1 to 3. Field 0 is
  // stored only in the value node.
  for (auto* map : {&playlists_, &files_}) {
    p = w.Int(p, static_cast<uint32_t>(map->size()));
    for (auto& [fid, other] : *map) {
      other.position = p;
      if (!placeable(p)) return kSlateNoMemory;
      p = w.Int(p, other.value_node);
      p = w.Int(p, other.group_node);
      p = w.Int(p, static_cast<uint32_t>(other.fields[1].integer));
      p = w.Int(p, static_cast<uint32_t>(other.fields[2].integer));
      p = w.Int(p, static_cast<uint32_t>(other.fields[3].integer));
    }
  }

  const uint32_t table = p;
  w.Int(2, table);
  uint64_t highest = 0;
  bool any = false;
  auto note = [&](uint32_t fid) {
    any = true;
    highest = std::max<uint64_t>(highest, fid / 16);
  };
  for (const auto& entry : tunes_) note(entry.first);
  for (const auto& entry : playlists_) note(entry.first);
  for (const auto& entry : files_) note(entry.first);
  // The table reaches up to the highest FID: with 80 as the highest, 80 / 16 = 5 and the count is
  // 6.
  const uint64_t count = any ? highest + 1 : 0;
  if (uint64_t{table} + 1 + count > kSlateMaxWords) return kSlateNoMemory;  // before allocating it
  w.Int(table, static_cast<uint32_t>(count));
  // Writing the last entry grows the buffer over the whole table, and the 0xFF filling marks every
  // slot as none.
  if (count > 0) w.Int(static_cast<uint32_t>(table + count), kSlateNone);  // the whole table, all none
  for (const auto& [fid, tune] : tunes_) w.Int(table + 1 + fid / 16, tune.position);
  for (auto* map : {&playlists_, &files_}) {
    for (const auto& [fid, other] : *map) w.Int(table + 1 + fid / 16, other.position | kSlateOtherBit);
  }
  w.Int(1, kSlateVersion);
  w.Int(0, kSlateMagic);
  if (!w.ok()) return kSlateNoMemory;

  image_.swap(out);
  *image = image_.data();
  *size = static_cast<uint32_t>(image_.size());
  return kSlateModelOk;
}

// Replaces the whole content of the model. The given image is not kept, so the model has no image
// of its own until Build runs.
int SlateDatabaseModel::Parse(const uint8_t* image, uint32_t size) {
  Clear();
  const SlateWords in{image, image ? size / 3 : 0};
  const uint64_t words = in.words;
  if (words < kSlateHeaderWords || in.Word(0) != kSlateMagic || in.Word(1) != kSlateVersion) return kSlateBadImage;
  const uint32_t table = in.Word(2);
  if (table >= words) return kSlateBadImage;
  const uint32_t count = in.Word(table);
  // A table without entries is a valid, empty catalogue.
  if (count == 0 || count == kSlateNone) return kSlateModelOk;
  // The last entry is at table + count and must lie inside.
  if (uint64_t{table} + count >= words) return kSlateBadImage;

  // A value node must lie inside the image with its FID list and the start of its value.
  auto node_ok = [&](uint32_t node) {
    if (node == kSlateNone || uint64_t{node} + 2 >= words) return false;
    return uint64_t{node} + 3 + in.Word(uint64_t{node} + 2) < words;
  };
  auto node_value = [&](uint32_t node) { return uint64_t{node} + 3 + in.Word(uint64_t{node} + 2); };

  bool bad = false;
  try {
    for (uint32_t i = 0; i < count && !bad; ++i) {
      const uint32_t r = in.Word(uint64_t{table} + 1 + i);
      if (r == kSlateNone) continue;
      // The table does not hold the low four bits of a FID: entry 2 becomes FID 32.
      const uint32_t fid = i * 16;
      if (r & kSlateOtherBit) {
        const uint32_t record = r & ~kSlateOtherBit;
        if (uint64_t{record} + 4 >= words) {
          bad = true;
          break;
        }
        const uint32_t kind = in.Word(uint64_t{record} + 2);
        auto* map = OthersOfKind(static_cast<int32_t>(kind));
        // A record of another kind is passed over without refusing the image, and the next Build
        // leaves it out.
        if (!map) continue;
        const uint32_t node = in.Word(record);
        if (!node_ok(node)) {
          bad = true;
          break;
        }
        SlateOther& other = (*map)[fid];
        other.fields[0].text = std::string(in.Text(node_value(node)));
        other.fields[1].integer = static_cast<int32_t>(kind);
        other.fields[2].integer = static_cast<int32_t>(in.Word(uint64_t{record} + 3));
        other.fields[3].integer = static_cast<int32_t>(in.Word(uint64_t{record} + 4));
        continue;
      }
      // Covers the six node pairs and the first word after them, so the pair reads below need no
      // check.
      if (uint64_t{r} + 12 >= words) {
        bad = true;
        break;
      }
      SlateTune tune;
      for (int f = 0; f < 6 && !bad; ++f) {
        // Only the value node is read; the group node beside it is worked out again by Build.
        const uint32_t node = in.Word(uint64_t{r} + 2 * f);
        if (!node_ok(node)) {
          bad = true;
          break;
        }
        if (SlateTuneFieldType(f) == SlateFieldType::kText) {
          tune.fields[f].text = std::string(in.Text(node_value(node)));
        } else {
          tune.fields[f].integer = static_cast<int32_t>(in.Word(node_value(node)));
        }
      }
      uint64_t at = uint64_t{r} + 12;
      for (int f = 6; f < kSlateTuneFields && !bad; ++f) {
        // A break in a case leaves only the switch; the loop ends because its condition tests
        // `bad`.
        switch (SlateTuneFieldType(f)) {
          case SlateFieldType::kText: {
            if (at >= words) {
              bad = true;
              break;
            }
            const std::string_view text = in.Text(at);
            tune.fields[f].text = std::string(text);
            // A text cut off by the image's end moves `at` beyond it, so the next field is found
            // to be bad.
            at += SlateWords::TextWords(text.size());
            break;
          }
          case SlateFieldType::kBytes16:
            if (at + 6 > words) {
              bad = true;
              break;
            }
            tune.fields[f].bytes = in.Bytes16(at);
            at += 6;
            break;
          case SlateFieldType::kInteger:
            if (at >= words) {
              bad = true;
              break;
            }
            // The top byte was lost when stored: -1 comes back as 16777215, which CompareInt still
            // treats as equal to -1.
            tune.fields[f].integer = static_cast<int32_t>(in.Word(at));
            at += 1;
            break;
        }
      }
      // A tune enters the map only once all its fields have been read.
      if (!bad) tunes_[fid] = std::move(tune);
    }
  } catch (const std::bad_alloc&) {
    bad = true;
  }
  if (bad) {
    // Records read before the failure are dropped too, so a refused image leaves the model empty.
    // Running out of memory ends here as well and is reported as kSlateBadImage.
    Clear();
    return kSlateBadImage;
  }
  return kSlateModelOk;
}

}  // namespace oru
