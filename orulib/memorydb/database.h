// Database: the interface of the mass-storage players' record database, and the type codes of its fields.
#pragma once

#include <cstdint>

#include "orulib/device/recordset.h"
#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"

namespace oru {

class Query;

// Field type codes as stored in the database image.
inline constexpr uint32_t kDbInt32 = 0;   // signed 32-bit integer
inline constexpr uint32_t kDbText = 1;    // NUL-terminated text
inline constexpr uint32_t kDbBinary = 2;  // block of bytes with a length
inline constexpr uint32_t kDbUInt8 = 3;   // unsigned 8-bit integer
inline constexpr uint32_t kDbInt16 = 4;   // signed 16-bit integer

// Field flag: the integer field keeps an index sorted by value.
inline constexpr uint32_t kDbIndexed = 1;

inline bool IsDbIntegerType(uint32_t type) { return type == kDbInt32 || type == kDbUInt8 || type == kDbInt16; }

// Compare function of a text field: negative, 0 or positive like strcmp.
using TextCompareFunction = int32_t (*)(const char* a, const char* b);

class Database : public RefCounted {
 public:
  // A new query over this database.
  virtual OruResult CreateQuery(RefPtr<Query>* query) = 0;
  // A record set over every record, positioned on the first.
  virtual OruResult OpenRecordset(RefPtr<Recordset>* recordset) = 0;
  // A one-record set over the record whose primary key (field 0) is `key`.
  virtual OruResult GetRecord(RefPtr<Recordset>* recordset, int32_t key) {
    (void)recordset;
    (void)key;
    return ORU_E_NOTIMPL;
  }
};

}  // namespace oru
