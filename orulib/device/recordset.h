// Recordset: the one record interface of the Oru library. The library's name-to-text record (OruRecord)
// and the database record sets (a cursor over records) both implement it, so the field-copy helpers copy
// between any two of them field by field.
//
// Field operations come in two forms with different names, never overloads: the by-position form ends in
// "ByIndex" and takes a signed 32-bit position; the plain form takes a field name. Positions run from 0 up
// to the first one for which GetFieldName is empty.
//
// Field type codes: 1 integer, 2 64-bit integer, 3 text, 4 binary.
//
// Not thread-safe: one thread at a time uses a record set; only its reference count is atomic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"

namespace oru {

inline constexpr int32_t kFieldTypeInt = 1;
inline constexpr int32_t kFieldTypeInt64 = 2;
inline constexpr int32_t kFieldTypeText = 3;
inline constexpr int32_t kFieldTypeBinary = 4;

class Recordset : public RefCounted {
 public:
  // Cursor operations. A plain record has no cursor and gives these slots its own meaning
  // (marker flag, one-time claim): see OruRecord.
  virtual bool IsEOF() = 0;
  virtual OruResult MoveNext() = 0;
  virtual OruResult MoveFirst() = 0;
  virtual OruResult AddNew() = 0;

  // Field position of `name`, or -1 when the record has no such field.
  virtual int32_t FindField(std::string_view name) = 0;
  // Name of the field at `index`; empty text outside the field list.
  virtual std::string GetFieldName(int32_t index) = 0;
  // Type code of the field at `index`; ORU_E_BAD_INDEX outside the field list.
  virtual OruResult GetFieldTypeByIndex(int32_t index, int32_t* type) = 0;
  // Type code of the field `name`; ORU_E_NOT_FOUND for an unknown name.
  virtual OruResult GetFieldType(std::string_view name, int32_t* type) = 0;

  virtual std::string GetStringByIndex(int32_t index) = 0;
  // Empty text for an unknown name.
  virtual std::string GetString(std::string_view name) = 0;
  virtual int32_t GetIntByIndex(int32_t index) = 0;
  // 0 for an unknown name.
  virtual int32_t GetInt(std::string_view name) = 0;
  virtual int64_t GetInt64ByIndex(int32_t index) = 0;
  virtual int64_t GetInt64(std::string_view name) = 0;
  // The value's bytes and their count, valid until the record changes or moves; null and 0 when absent.
  virtual const uint8_t* GetBinaryByIndex(int32_t index, uint32_t* length) = 0;
  virtual const uint8_t* GetBinary(std::string_view name, uint32_t* length) = 0;

  virtual OruResult SetStringByIndex(int32_t index, std::string_view text) = 0;
  virtual OruResult SetString(std::string_view name, std::string_view text) = 0;
  virtual OruResult SetIntByIndex(int32_t index, int32_t value) = 0;
  virtual OruResult SetInt(std::string_view name, int32_t value) = 0;
  virtual OruResult SetInt64ByIndex(int32_t index, int64_t value) = 0;
  virtual OruResult SetInt64(std::string_view name, int64_t value) = 0;
  virtual OruResult SetBinaryByIndex(int32_t index, const void* bytes, uint32_t length) = 0;
  virtual OruResult SetBinary(std::string_view name, const void* bytes, uint32_t length) = 0;

  // Stores the changes of the current record.
  virtual OruResult Update() = 0;
  // Deletes the current record, or with `all` every record from the cursor on.
  virtual OruResult Delete(bool all) = 0;
  virtual std::string GetText() = 0;
};

}  // namespace oru
