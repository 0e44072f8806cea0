/*
 * Forwards each typed get and set of a holder to its one record, testing the record first, so that
 * a holder left without one still answers.
 */
#include "orulib/device/info.h"

namespace oru {
namespace {

// A null source or a failed Clone gives null, so a copied holder can end up without a record.
RefPtr<OruRecord> CloneOf(const RefPtr<OruRecord>& source) {
  RefPtr<OruRecord> copy;
  if (source) source->Clone(&copy);
  return copy;
}

}  // namespace

OruInfoBase::OruInfoBase() {
  if (OruSucceeded(CreateRecord(&record_))) record_->ClaimOnce();
}

OruInfoBase::OruInfoBase(const OruInfoBase& other) : record_(CloneOf(other.record_)) {}

OruInfoBase& OruInfoBase::operator=(const OruInfoBase& other) {
  // Puts a new record in place of the old one: a reference taken earlier through GetRecord keeps
  // the old record.
  if (this != &other) record_ = CloneOf(other.record_);
  return *this;
}

OruInfoBase::~OruInfoBase() { record_.Reset(); }

OruResult OruInfoBase::SetInt(std::string_view name, int32_t value) {
  return record_ ? record_->SetInt(name, value) : ORU_E_OUTOFMEMORY;
}

OruResult OruInfoBase::SetInt64(std::string_view name, int64_t value) {
  return record_ ? record_->SetInt64(name, value) : ORU_E_OUTOFMEMORY;
}

std::string OruInfoBase::GetString(std::string_view name) const {
  return record_ ? record_->GetString(name) : std::string();
}

int32_t OruInfoBase::GetInt(std::string_view name) const { return record_ ? record_->GetInt(name) : 0; }

int64_t OruInfoBase::GetInt64(std::string_view name) const { return record_ ? record_->GetInt64(name) : 0; }

}  // namespace oru
