// OruInfoBase: the holder of one attribute record behind every device, storage, file and preferences
// description that crosses the channel interface. A holder is a value: copying it copies its record, so
// changing one holder never changes another. A holder has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orulib/device/record.h"

namespace oru {

class OruInfoBase {
 public:
  // Creates and claims a new empty record. Should that fail (memory exhausted) the holder has no record:
  // its getters answer empty text and 0, its setters ORU_E_OUTOFMEMORY.
  OruInfoBase();
  OruInfoBase(const OruInfoBase& other);
  OruInfoBase& operator=(const OruInfoBase& other);
  virtual ~OruInfoBase();

  // Sets the field to the value's decimal text; returns the record's result.
  virtual OruResult SetInt(std::string_view name, int32_t value);
  OruResult SetInt64(std::string_view name, int64_t value);

  // The held record with one reference added; changes through it are the holder's own.
  RefPtr<OruRecord> GetRecord() const { return record_; }
  std::string GetString(std::string_view name) const;
  int32_t GetInt(std::string_view name) const;
  // The field as a decimal 64-bit number (0 when absent).
  int64_t GetInt64(std::string_view name) const;
  // The field as a 32-bit unsigned number: the decimal text of a signed or an unsigned 32-bit value reads
  // back as the same 32 bits (its value modulo 2^32).
  uint32_t GetUInt32(std::string_view name) const { return static_cast<uint32_t>(GetInt64(name)); }

 private:
  RefPtr<OruRecord> record_;
};

class OruInfoDevice : public OruInfoBase {};
class OruInfoStorage : public OruInfoBase {};
class OruInfoFile : public OruInfoBase {};
class OruInfoPrefs : public OruInfoBase {};

}  // namespace oru
