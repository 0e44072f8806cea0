// OruRecord: the library's description object, an ordered set of named fields kept as text, and the
// helpers that copy fields between records and convert the descriptions that several channels share
// (file-type codes, the storage description block, tag comparison, bit-rate texts).
//
// A record has no lock: one thread at a time uses it. Only its reference count is atomic.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orulib/device/recordset.h"

namespace oru {

// Every field of an OruRecord reports type 3 (text). Integers are stored in decimal, binary values as
// their raw bytes. The cursor slots of Recordset carry the record's own flags:
//   IsEOF = IsMarked, MoveNext = Mark, MoveFirst = Unmark, AddNew = ClaimOnce,
//   Update does nothing (S_OK), Delete answers E_NOTIMPL, GetText gives empty text.
class OruRecord : public Recordset {
 public:
  OruRecord() = default;

  bool IsMarked() { return IsEOF(); }
  OruResult Mark() { return MoveNext(); }
  OruResult Unmark() { return MoveFirst(); }
  // S_OK the first time; E_NOTIMPL once claimed. Creators claim a new record once and use it only then.
  OruResult ClaimOnce() { return AddNew(); }

  bool IsEOF() override;
  OruResult MoveNext() override;
  OruResult MoveFirst() override;
  OruResult AddNew() override;

  int32_t FindField(std::string_view name) override;
  std::string GetFieldName(int32_t index) override;
  OruResult GetFieldTypeByIndex(int32_t index, int32_t* type) override;
  OruResult GetFieldType(std::string_view name, int32_t* type) override;

  // GetInt reads strtol rules on a 32-bit long: base 16 after "0x"/"0X", else base 10, saturating.
  // GetInt64 reads a decimal 64-bit number, 0 when none can be read. Absent fields read as 0 / empty.
  // The by-index forms answer like an absent field for a position outside the list.
  std::string GetStringByIndex(int32_t index) override;
  std::string GetString(std::string_view name) override;
  int32_t GetIntByIndex(int32_t index) override;
  int32_t GetInt(std::string_view name) override;
  int64_t GetInt64ByIndex(int32_t index) override;
  int64_t GetInt64(std::string_view name) override;
  const uint8_t* GetBinaryByIndex(int32_t index, uint32_t* length) override;
  const uint8_t* GetBinary(std::string_view name, uint32_t* length) override;

  // By name: a new name is added at the end, an existing one keeps its place. By index: ORU_E_BAD_INDEX
  // outside the list.
  OruResult SetStringByIndex(int32_t index, std::string_view text) override;
  OruResult SetString(std::string_view name, std::string_view text) override;
  OruResult SetIntByIndex(int32_t index, int32_t value) override;
  OruResult SetInt(std::string_view name, int32_t value) override;
  OruResult SetInt64ByIndex(int32_t index, int64_t value) override;
  OruResult SetInt64(std::string_view name, int64_t value) override;
  OruResult SetBinaryByIndex(int32_t index, const void* bytes, uint32_t length) override;
  OruResult SetBinary(std::string_view name, const void* bytes, uint32_t length) override;

  OruResult Update() override;
  OruResult Delete(bool all) override;
  std::string GetText() override;

  // A new record with copies of all fields in the same order (flags clear); E_OUTOFMEMORY on failure.
  OruResult Clone(RefPtr<OruRecord>* out);

  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  // Removes every field; the flags stay as they are.
  void RemoveAllFields();

 private:
  const std::string* Value(int32_t index) const;
  std::string* Slot(std::string_view name);

  bool marked_ = false;
  bool claimed_ = false;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::map<std::string, int32_t, std::less<>> index_;
};

// A new empty record into *out (one reference); ORU_E_OUTOFMEMORY leaves *out unchanged.
OruResult CreateRecord(RefPtr<OruRecord>* out);

// Copy fields of `source` into `destination` by their types, walking the source's positions until the
// name is empty. A destination refusing a name with ORU_E_NOT_FOUND skips the field; any other failure
// stops the copy and is returned; an unknown type gives ORU_E_BAD_INDEX. An empty source gives S_OK.
OruResult CopyRecordFields(Recordset* destination, Recordset* source);
OruResult CopyRecordFieldsExcept(Recordset* destination, Recordset* source, const std::vector<std::string>& names);
OruResult CopyRecordFieldsOnly(Recordset* destination, Recordset* source, const std::vector<std::string>& names);

// Four-character file-type codes of the players (bytes spell the code, most significant first).
OruResult FileTypeFromCode(uint32_t code, std::string* type, std::string* codec);
OruResult FileTypeFromCodeAnyOrder(uint32_t code, std::string* type, std::string* codec);
uint32_t CodeFromFileType(std::string_view type, std::string_view codec);

// Fills a storage record from a 256-byte storage description block, converting block counts from the
// player's block size to the ideal one.
inline constexpr size_t kStorageInfoSize = 256;
OruResult OruStorageInfoToRS(Recordset* record, const uint8_t* block, uint32_t block_size_passed,
                             uint32_t block_size_ideal);

// Whether the tag fields differ; then copies the six tag fields from `second` into `first`.
OruResult CompareFileTags(Recordset* first, Recordset* second, bool* differs);

// The bit-rate text: "f"/"v" (fixed/variable), "m"/"s"/"?" (channels), then kbit/s.
OruResult BitrateIsVariable(const std::string& text, bool* variable);
OruResult BitrateChannels(const std::string& text, int32_t* channels);
// Bits per second, saturating at 4294967295.
OruResult BitrateValue(const std::string& text, uint32_t* bits_per_second);
void SetBitrateVariable(std::string& text, bool variable);
void SetBitrateChannels(std::string& text, int32_t channels);
void SetBitrateValue(std::string& text, uint32_t bits_per_second);

}  // namespace oru
