// ContactRecord: a device contact of 27 path-sized text fields (7236 bytes), carried in requests.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/device/fixed_text.h"

// Indexes of ContactRecord::Fields that the contact dialog edits. 2, 5, 6, 12 and 13 are further
// text fields that the dialog does not show.
enum ContactField : int {
  ContactFirstName = 0,
  ContactLastName = 1,
  ContactOrganization = 3,
  ContactJobTitle = 4,
  ContactHomeStreet = 7,
  ContactHomeCity = 8,
  ContactHomeState = 9,
  ContactHomePostalCode = 10,
  ContactHomeCountry = 11,
  ContactWorkStreet = 14,
  ContactWorkCity = 15,
  ContactWorkState = 16,
  ContactWorkPostalCode = 17,
  ContactWorkCountry = 18,
  ContactWorkTelephone = 19,
  ContactHomeTelephone = 20,
  ContactMobileTelephone = 21,
  ContactWorkFax = 22,
  ContactHomeFax = 23,
  ContactWebAddress = 24,
  ContactEmailAddress = 25,
  ContactNote = 26,
};

struct ContactRecord {
  static constexpr int kFieldCount = 27;

  FixedPath Fields[kFieldCount];  // field i at offset 268 * i; all constructed empty

  ContactRecord() = default;
};

static_assert(sizeof(ContactRecord) == 7236);
static_assert(offsetof(ContactRecord, Fields) == 0 && sizeof(ContactRecord::Fields) == 27 * 268);
static_assert(std::is_trivially_copyable_v<ContactRecord> && std::is_standard_layout_v<ContactRecord>);
