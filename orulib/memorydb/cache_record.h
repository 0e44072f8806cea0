// CacheRecord: one whole record of a MemoryDB (a changed or new record, or a detached copy of a pool
// record being changed), with one value per field and, once committed to the cache, its record image.
//
// Record image: the fields in schema order at a running offset: int32 (padded to 4) 4 bytes LE; text its
// bytes and a NUL; binary (padded to 4) a 4-byte LE length and the bytes; uint8 1 byte; int16 2 bytes LE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"

namespace oru {

class MemoryDB;

class CacheRecord : public RefCounted {
 public:
  // Longest binary block a record image may carry.
  static constexpr int32_t kMaxImageBlock = 120000;

  // Values zeroed to `db`'s field count; with an image, takes it over and parses it (fields after a bad
  // or truncated one stay zero). `db` must outlive the record's use.
  CacheRecord(MemoryDB* db, int32_t record_number, std::unique_ptr<uint8_t[]> image, uint32_t image_length);
  ~CacheRecord() override;

  int32_t RecordNumber() const { return record_number_; }

  // Value of integer types; 0 for text, binary and bad indexes.
  int32_t GetInt(int32_t k) const;
  // Integers in decimal, the text ("" when none), a block's bytes; "" otherwise.
  std::string GetString(int32_t k) const;
  // A binary field's block (null when none) and its length; null, length untouched, for other fields.
  const uint8_t* GetBinary(int32_t k, uint32_t* length) const;
  uint32_t GetBinaryLength(int32_t k) const;

  // ORU_E_NOT_FOUND for a bad index; text fields store the decimal text; ORU_E_FIELD_TYPE otherwise.
  OruResult SetInt(int32_t k, int32_t value);
  // Integer fields store ParseUInt of the text; binary fields its bytes (no NUL).
  OruResult SetString(int32_t k, std::string_view text);
  // Binary fields only (else ORU_E_FIELD_TYPE).
  OruResult SetBinary(int32_t k, const void* bytes, uint32_t length);

  // Stores the record: in place into its pool slot when it lies in the loaded range and every text
  // already stands (byte-identical) in its pool and every block keeps its length; otherwise into the
  // cache, marking the pool slot deleted, with a fresh record image.
  OruResult Commit();

  // Reads the values from the image; ORU_E_BAD_FORMAT when it stops early.
  OruResult Parse();
  // Rebuilds the image from the values; texts and blocks then point into it.
  OruResult Serialise();

  const uint8_t* Image() const { return image_.get(); }
  uint32_t ImageLength() const { return image_length_; }

 private:
  friend class MemoryDB;
  struct FieldValue {
    int32_t integer = 0;
    const uint8_t* data = nullptr;  // text (NUL-terminated) or block, into `owned` or the image
    uint32_t length = 0;            // block length, or text length without the NUL
    std::unique_ptr<uint8_t[]> owned;
  };
  uint32_t TypeOf(int32_t k) const;
  bool Valid(int32_t k) const { return k >= 0 && static_cast<size_t>(k) < values_.size(); }

  MemoryDB* db_;
  int32_t record_number_;
  std::unique_ptr<uint8_t[]> image_;
  uint32_t image_length_ = 0;
  std::vector<FieldValue> values_;
};

}  // namespace oru
