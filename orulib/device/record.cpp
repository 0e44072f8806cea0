/*
 * Keeps an attribute record in memory as named strings, and copies, compares and translates such
 * records. Numbers and bytes become strings when set and are parsed again when read, so OruRecord
 * reports the text type for each field it has. fields_ holds the name and value pairs in order of
 * arrival, and index_ maps a name to its position there; the two must change together. The copy
 * and compare functions work through the Recordset interface, while the remaining ones convert
 * file-type codes, a storage description block and bit-rate text.
 */
#include "orulib/device/record.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orulib/base/text.h"

namespace oru {

// The record acts as a single row: MoveNext steps past it and MoveFirst comes back, so a loop from
// MoveFirst until IsEOF runs once.
bool OruRecord::IsEOF() { return marked_; }

OruResult OruRecord::MoveNext() {
  marked_ = true;
  return ORU_S_OK;
}

OruResult OruRecord::MoveFirst() {
  marked_ = false;
  return ORU_S_OK;
}

OruResult OruRecord::AddNew() {
  if (claimed_) return ORU_E_NOTIMPL;
  claimed_ = true;
  return ORU_S_OK;
}

int32_t OruRecord::FindField(std::string_view name) {
  const auto it = index_.find(name);
  return it == index_.end() ? -1 : it->second;
}

// Null for an index out of range, including the -1 that FindField gives for an unknown name, so
// the getters by name need no check of their own.
const std::string* OruRecord::Value(int32_t index) const {
  if (index < 0 || index >= FieldCount()) return nullptr;
  return &fields_[static_cast<size_t>(index)].second;
}

std::string* OruRecord::Slot(std::string_view name) {
  const int32_t at = FindField(name);
  if (at >= 0) return &fields_[static_cast<size_t>(at)].second;
  // Runs before the append, while FieldCount() is still the position that the new field will take.
  index_.emplace(std::string(name), FieldCount());
  fields_.emplace_back(std::string(name), std::string());
  return &fields_.back().second;
}

std::string OruRecord::GetFieldName(int32_t index) {
  if (index < 0 || index >= FieldCount()) return std::string();
  return fields_[static_cast<size_t>(index)].first;
}

OruResult OruRecord::GetFieldTypeByIndex(int32_t index, int32_t* type) {
  if (!Value(index)) return ORU_E_BAD_INDEX;
  *type = kFieldTypeText;
  return ORU_S_OK;
}

OruResult OruRecord::GetFieldType(std::string_view name, int32_t* type) {
  if (FindField(name) < 0) return ORU_E_NOT_FOUND;
  *type = kFieldTypeText;
  return ORU_S_OK;
}

namespace {

int32_t ParseInt(const std::string* value) {
  if (!value) return 0;
  const char* text = value->c_str();
  // The prefix counts only at the very start, so a sign before it leaves base 10. Reading text[1]
  // is within bounds: after a lone "0" it is the terminating zero.
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  return StrToL32(text, nullptr, hex ? 16 : 10);
}

// Decimal only: "0x10" gives 0, because strtoll stops at the x. Text out of range gives the nearer
// 64-bit limit, and text without digits gives 0.
int64_t ParseInt64(const std::string* value) {
  if (!value) return 0;
  char* end = nullptr;
  errno = 0;
  const long long n = strtoll(value->c_str(), &end, 10);
  return end == value->c_str() ? 0 : n;
}

}  // namespace

std::string OruRecord::GetStringByIndex(int32_t index) {
  const std::string* value = Value(index);
  return value ? *value : std::string();
}

std::string OruRecord::GetString(std::string_view name) { return GetStringByIndex(FindField(name)); }
int32_t OruRecord::GetIntByIndex(int32_t index) { return ParseInt(Value(index)); }
int32_t OruRecord::GetInt(std::string_view name) { return ParseInt(Value(FindField(name))); }
int64_t OruRecord::GetInt64ByIndex(int32_t index) { return ParseInt64(Value(index)); }
int64_t OruRecord::GetInt64(std::string_view name) { return ParseInt64(Value(FindField(name))); }

// The pointer leads into the record's own string: the caller must not free it, nor use it after
// the field is changed or removed.
const uint8_t* OruRecord::GetBinaryByIndex(int32_t index, uint32_t* length) {
  const std::string* value = Value(index);
  if (!value) {
    *length = 0;
    return nullptr;
  }
  *length = static_cast<uint32_t>(value->size());
  return reinterpret_cast<const uint8_t*>(value->data());
}

const uint8_t* OruRecord::GetBinary(std::string_view name, uint32_t* length) {
  return GetBinaryByIndex(FindField(name), length);
}

OruResult OruRecord::SetStringByIndex(int32_t index, std::string_view text) {
  if (index < 0 || index >= FieldCount()) return ORU_E_BAD_INDEX;
  fields_[static_cast<size_t>(index)].second.assign(text);
  return ORU_S_OK;
}

OruResult OruRecord::SetString(std::string_view name, std::string_view text) {
  Slot(name)->assign(text);
  return ORU_S_OK;
}

OruResult OruRecord::SetIntByIndex(int32_t index, int32_t value) {
  return SetStringByIndex(index, StringPrintf("%d", value));
}
OruResult OruRecord::SetInt(std::string_view name, int32_t value) { return SetString(name, StringPrintf("%d", value)); }
OruResult OruRecord::SetInt64ByIndex(int32_t index, int64_t value) {
  return SetStringByIndex(index, StringPrintf("%lld", static_cast<long long>(value)));
}
OruResult OruRecord::SetInt64(std::string_view name, int64_t value) {
  return SetString(name, StringPrintf("%lld", static_cast<long long>(value)));
}
// A null pointer stores an empty value, whatever the length says. Zero bytes inside the data are
// kept, since the length is passed along.
OruResult OruRecord::SetBinaryByIndex(int32_t index, const void* bytes, uint32_t length) {
  return SetStringByIndex(index, std::string_view(static_cast<const char*>(bytes), bytes ? length : 0));
}
OruResult OruRecord::SetBinary(std::string_view name, const void* bytes, uint32_t length) {
  return SetString(name, std::string_view(static_cast<const char*>(bytes), bytes ? length : 0));
}

OruResult OruRecord::Update() { return ORU_S_OK; }
OruResult OruRecord::Delete(bool) { return ORU_E_NOTIMPL; }

// Both are emptied together, or index_ would hand out positions that no longer exist.
void OruRecord::RemoveAllFields() {
  fields_.clear();
  index_.clear();
}

std::string OruRecord::GetText() { return std::string(); }

// Copies the fields but neither the claim nor the row position; the clone has those of a new
// record. *out is set only on success.
OruResult OruRecord::Clone(RefPtr<OruRecord>* out) {
  OruRecord* copy = new (std::nothrow) OruRecord();
  if (!copy) return ORU_E_OUTOFMEMORY;
  // Owns the copy from here on, so that the out-of-memory return below releases it.
  RefPtr<OruRecord> hold(copy);
  try {
    copy->fields_ = fields_;
    copy->index_ = index_;
  } catch (const std::bad_alloc&) {
    return ORU_E_OUTOFMEMORY;
  }
  *out = std::move(hold);
  return ORU_S_OK;
}

OruResult CreateRecord(RefPtr<OruRecord>* out) {
  OruRecord* record = new (std::nothrow) OruRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  *out = RefPtr<OruRecord>(record);
  return ORU_S_OK;
}

// ---- Copying ----

namespace {

enum class Filter { kAll, kExcept, kOnly };

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

OruResult CopyFields(Recordset* destination, Recordset* source, Filter filter, const std::vector<std::string>& names) {
  for (int32_t i = 0;; ++i) {
    const std::string name = source->GetFieldName(i);
    // An empty name ends the loop; OruRecord::GetFieldName gives one for the first index past the
    // last field.
    if (name.empty()) return ORU_S_OK;
    int32_t type = 0;
    const OruResult typed = source->GetFieldTypeByIndex(i, &type);
    if (OruFailed(typed)) return typed;
    if (filter == Filter::kExcept && Listed(names, name)) continue;
    if (filter == Filter::kOnly && !Listed(names, name)) continue;
    OruResult r;
    switch (type) {
      case kFieldTypeInt:
        r = destination->SetInt(name, source->GetIntByIndex(i));
        break;
      case kFieldTypeInt64:
        r = destination->SetInt64(name, source->GetInt64ByIndex(i));
        break;
      case kFieldTypeText:
        r = destination->SetString(name, source->GetStringByIndex(i));
        break;
      case kFieldTypeBinary: {
        uint32_t length = 0;
        const uint8_t* bytes = source->GetBinaryByIndex(i, &length);
        // The source's bytes may move when the destination is the same record: copy them first.
        const std::string copy(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
        r = destination->SetBinary(name, copy.data(), static_cast<uint32_t>(copy.size()));
        break;
      }
      default:
        return ORU_E_BAD_INDEX;
    }
    // A field that the destination does not know is skipped. Other failures end the copy, with the
    // earlier fields already written.
    if (r == ORU_E_NOT_FOUND) continue;
    if (OruFailed(r)) return r;
  }
}

}  // namespace

OruResult CopyRecordFields(Recordset* destination, Recordset* source) {
  return CopyFields(destination, source, Filter::kAll, {});
}
OruResult CopyRecordFieldsExcept(Recordset* destination, Recordset* source, const std::vector<std::string>& names) {
  return CopyFields(destination, source, Filter::kExcept, names);
}
OruResult CopyRecordFieldsOnly(Recordset* destination, Recordset* source, const std::vector<std::string>& names) {
  return CopyFields(destination, source, Filter::kOnly, names);
}

// ---- File-type codes ----

namespace {

struct FileTypeRow {
  uint32_t code;
  const char* type;
  const char* codec;
};

constexpr FileTypeRow kFileTypes[] = {
    {0, "tune", "unknown"},           {0x41414320, "tune", "aac"}, {0x41434C50, "tune", "aclp"},
    {0x42494E20, "binary", ""},       {0x4D504733, "tune", "mp3"}, {0x504C5320, "playlist", ""},
    {0x50524546, "preferences", ""},  {0x54415849, "taxi", ""},    {0x57415645, "tune", "wave"},
    {0x574D4120, "tune", "wma"},
};

// Has no row in kFileTypes, so CodeFromFileType can give this code but FileTypeFromCode fails on
// it.
constexpr uint32_t kCodeOrux = 0x4F525558;

uint32_t Reversed(uint32_t code) {
  return (code >> 24) | ((code >> 8) & 0xFF00) | ((code << 8) & 0xFF0000) | (code << 24);
}

// Folds only A to Z, so the locale has no influence and other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// On an unknown code both outputs keep what they held. Code 0 has a row and succeeds with "tune"
// and "unknown".
OruResult FileTypeFromCode(uint32_t code, std::string* type, std::string* codec) {
  for (const auto& row : kFileTypes) {
    if (row.code == code) {
      *type = row.type;
      *codec = row.codec;
      return ORU_S_OK;
    }
  }
  return ORU_E_FAIL;
}

// Tries the code as given, then with its bytes reversed: 0x3347504D has no row, but reversed it is
// 0x4D504733, which gives "tune" and "mp3".
OruResult FileTypeFromCodeAnyOrder(uint32_t code, std::string* type, std::string* codec) {
  if (OruSucceeded(FileTypeFromCode(code, type, codec))) return ORU_S_OK;
  if (OruSucceeded(FileTypeFromCode(Reversed(code), type, codec))) return ORU_S_OK;
  type->clear();
  // An unknown code becomes its own type text, high byte first, up to the first zero byte:
  // 0x41420000 gives "AB".
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c == 0) break;
    type->push_back(c);
  }
  codec->clear();
  return ORU_S_OK;
}

// The codec matters only for "tune". The result is 0 for anything not listed here, including
// "tune" with "wave" and the type "preferences", which do have rows for the other direction.
uint32_t CodeFromFileType(std::string_view type, std::string_view codec) {
  if (EqualsNoCase(type, "tune")) {
    for (const char* name : {"mp3", "wma", "aac", "aclp"}) {
      if (EqualsNoCase(codec, name)) {
        for (const auto& row : kFileTypes) {
          if (std::string_view(row.codec) == name) return row.code;
        }
      }
    }
    return 0;
  }
  if (EqualsNoCase(type, "i2c")) return kCodeOrux;
  for (const char* name : {"binary", "playlist", "taxi"}) {
    if (EqualsNoCase(type, name)) {
      for (const auto& row : kFileTypes) {
        if (std::string_view(row.type) == name) return row.code;
      }
    }
  }
  return 0;
}

// ---- Storage description block ----

namespace {

uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

// `block` must hold at least 160 bytes, where the serial bytes end. The counts in it are converted
// from blocks of block_size_passed to blocks of block_size_ideal.
OruResult OruStorageInfoToRS(Recordset* record, const uint8_t* block, uint32_t block_size_passed,
                             uint32_t block_size_ideal) {
  const uint32_t id = ReadLE32(block + 4);
  record->SetInt("storage_type", id >= 1 && id <= 3 ? static_cast<int32_t>(id) : 0);

  const char* name = reinterpret_cast<const char*>(block + 64);
  // strnlen stops at 64, so a name that fills its whole field needs no terminating zero.
  record->SetString("name", std::string_view(name, strnlen(name, 64)));

  std::string serial;
  // The text takes the first 16 bytes as 32 hex digits; "serial_raw" keeps 32 bytes.
  for (int i = 0; i < 16; ++i) serial += StringPrintf("%02x", block[128 + i]);
  record->SetString("serial", serial);
  record->SetBinary("serial_raw", block + 128, 32);

  uint64_t size = ReadLE32(block + 16);
  const uint64_t used_raw = ReadLE32(block + 20);
  uint64_t free = ReadLE32(block + 24);
  const uint64_t bad_raw = ReadLE32(block + 28);
  uint64_t used = used_raw;
  uint64_t bad = bad_raw;
  // Makes the parts fit the size, with used and bad trusted over free. Size 100, used 70, free 40,
  // bad 5: free becomes 25. Size 100, used 90, bad 20: free becomes 0 and size 110. The sums are
  // 64-bit, so they cannot wrap.
  if (size < used + free + bad) {
    if (size < used + bad) {
      free = 0;
      size = used + bad;
    } else {
      free = size - used - bad;
    }
  }
  // With 4096 passed and 512 ideal each count is multiplied by 8; with 4096 passed and 32768 ideal
  // it is divided by 8 and the remainder dropped. A zero for either size leaves the counts as they
  // are and avoids a division by zero.
  if (block_size_passed != 0 && block_size_ideal != 0) {
    if (block_size_ideal < block_size_passed) {
      const uint64_t factor = block_size_passed / block_size_ideal;
      size *= factor, used *= factor, free *= factor, bad *= factor;
    } else if (block_size_ideal > block_size_passed) {
      const uint64_t divisor = block_size_ideal / block_size_passed;
      size /= divisor, used /= divisor, free /= divisor, bad /= divisor;
    }
  }
  const uint64_t ideal = block_size_ideal;
  record->SetInt("block_size", static_cast<int32_t>(block_size_ideal));
  record->SetInt("used_in_blocks", static_cast<int32_t>(used));
  record->SetInt("free_in_blocks", static_cast<int32_t>(free));
  record->SetInt("bad_in_blocks", static_cast<int32_t>(bad));
  record->SetInt("size_in_blocks", static_cast<int32_t>(size));
  // The byte fields are computed from the 64-bit counts, not from the values cut to 32 bits for
  // the block fields.
  record->SetInt64("used_in_bytes", static_cast<int64_t>(used * ideal));
  record->SetInt64("free_in_bytes", static_cast<int64_t>(free * ideal));
  record->SetInt64("bad_in_bytes", static_cast<int64_t>(bad * ideal));
  record->SetInt64("size_in_bytes", static_cast<int64_t>(size * ideal));
  return ORU_S_OK;
}

// ---- Tag comparison ----

OruResult CompareFileTags(Recordset* first, Recordset* second, bool* differs) {
  static const std::vector<std::string> kTags = {"artist", "genre", "source", "title", "tracknr", "year"};
  *differs = false;
  for (const auto& tag : kTags) {
    const int32_t a = first->FindField(tag);
    const int32_t b = second->FindField(tag);
    // A tag that one of the records lacks does not count as a difference, and neither does one
    // whose types differ.
    if (a < 0 || b < 0) continue;
    int32_t ta = 0, tb = 0;
    if (OruFailed(first->GetFieldTypeByIndex(a, &ta)) || OruFailed(second->GetFieldTypeByIndex(b, &tb))) continue;
    if (ta != tb) continue;
    bool same = true;
    switch (ta) {
      case kFieldTypeInt:
        same = first->GetIntByIndex(a) == second->GetIntByIndex(b);
        break;
      case kFieldTypeInt64:
        same = first->GetInt64ByIndex(a) == second->GetInt64ByIndex(b);
        break;
      case kFieldTypeText:
        same = first->GetStringByIndex(a) == second->GetStringByIndex(b);
        break;
      default:
        break;
    }
    if (!same) {
      *differs = true;
      // Changes `first` as well as reporting: the listed tags that `second` has are copied over
      // together, so the later ones need no comparison. Tags that `second` lacks stay as they
      // were.
      return CopyRecordFieldsOnly(first, second, kTags);
    }
  }
  return ORU_S_OK;
}

// ---- Bit-rate text ----

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

// The text is one letter for fixed or variable, one for the channels, then thousands of bits per
// second: "vs192" is variable, two channels, 192000. Anything shorter than three characters is
// refused, even though only the first is read here.
OruResult BitrateIsVariable(const std::string& text, bool* variable) {
  if (text.size() < 3) return ORU_E_BAD_FORMAT;
  const char c = Lower(text[0]);
  if (c == 'f') {
    *variable = false;
  } else if (c == 'v') {
    *variable = true;
  } else {
    return ORU_E_BAD_FORMAT;
  }
  return ORU_S_OK;
}

OruResult BitrateChannels(const std::string& text, int32_t* channels) {
  if (text.size() < 3) return ORU_E_BAD_FORMAT;
  const char c = Lower(text[1]);
  if (c == 'm') {
    *channels = 1;
  } else if (c == 's') {
    *channels = 2;
  } else {
    return ORU_E_BAD_FORMAT;
  }
  return ORU_S_OK;
}

// The output is zeroed first, so a failure leaves 0; the two functions above leave theirs
// untouched.
OruResult BitrateValue(const std::string& text, uint32_t* bits_per_second) {
  *bits_per_second = 0;
  if (text.size() < 3) return ORU_E_BAD_FORMAT;
  const char* start = text.c_str() + 2;
  const char* end = start;
  const uint64_t kbits = StrToUL32(start, &end, 0);
  if (end == start) return ORU_E_BAD_FORMAT;
  // Multiplied in 64 bits and then capped: 4294967 gives 4294967000, but 4294968 would pass 32
  // bits and gives 0xFFFFFFFF.
  const uint64_t bits = kbits * 1000;
  *bits_per_second = bits > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bits);
  return ORU_S_OK;
}

void SetBitrateVariable(std::string& text, bool variable) {
  const char c = variable ? 'v' : 'f';
  if (text.empty()) {
    text.push_back(c);
  } else {
    text[0] = c;
  }
}

void SetBitrateChannels(std::string& text, int32_t channels) {
  // A missing first letter becomes '?', which BitrateIsVariable refuses until SetBitrateVariable
  // replaces it.
  if (text.size() < 2) text.resize(2, '?');
  text[1] = channels == 1 ? 'm' : (channels == 2 ? 's' : '?');
}

void SetBitrateValue(std::string& text, uint32_t bits_per_second) {
  if (text.size() < 2) text.resize(2, '?');
  // Drops the old number and keeps the two letters. The division rounds down: 128500 turns "fs64"
  // into "fs128".
  text.resize(2);
  text += StringPrintf("%u", bits_per_second / 1000);
}

}  // namespace oru
