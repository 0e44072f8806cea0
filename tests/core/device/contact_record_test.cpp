/*
 * Checks that a contact record is a plain row of 268-byte text fields, each with 264 bytes of text
 * followed by its capacity of 260.
 */
#include "core/device/contact_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ContactRecord, TwentySevenEmptyPathFields) {
  const ContactRecord contact;
  const char* bytes = reinterpret_cast<const char*>(&contact);
  for (int i = 0; i < ContactRecord::kFieldCount; ++i) {
    EXPECT_EQ(reinterpret_cast<const char*>(&contact.Fields[i]) - bytes, 268 * i);
    EXPECT_EQ(std::string(bytes + 268 * i, 264), std::string(264, '\0'));
    int32_t capacity;
    std::memcpy(&capacity, bytes + 268 * i + 264, 4);
    EXPECT_EQ(capacity, 260);
  }
}

TEST(ContactRecord, FieldsLandAtTheirIndexes) {
  ContactRecord contact;
  contact.Fields[ContactEmailAddress].Assign("someone@example.org");
  contact.Fields[ContactNote].Assign(std::string(300, 'n'));
  const char* bytes = reinterpret_cast<const char*>(&contact);
  // Reading stops at the first zero byte, so this checks the terminator as well. In the next
  // field, 300 characters are cut to 260 and byte 260 is still zero.
  EXPECT_EQ(std::string(bytes + 268 * 25), "someone@example.org");
  EXPECT_EQ(std::string(bytes + 268 * 26), std::string(260, 'n'));
  ContactRecord copy = contact;
  EXPECT_EQ(std::memcmp(&copy, &contact, sizeof contact), 0);
}

}  // namespace
