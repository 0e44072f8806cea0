// A bounded reader of vCard files (versions 2.1, 3.0 and 4.0): the address-book export of the
// desktop's mail programs, read as the source of the player's contacts.
//
// Lines are unfolded (a line end followed by a blank or tab continues the line) and joined after a
// quoted-printable soft break. A logical line longer than kMaxLineBytes, a value that decodes to
// more than kMaxValueBytes or that is not UTF-8, or a bad quoted-printable escape marks its contact
// broken (its fields cannot be read); a file over kMaxFileBytes or kMaxContacts is refused whole.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcard {

inline constexpr std::size_t kMaxFileBytes = 16u << 20;
inline constexpr std::size_t kMaxLineBytes = 64u << 10;
inline constexpr std::size_t kMaxValueBytes = 4096;
inline constexpr std::size_t kMaxContacts = 100000;

// The contact properties the sync reads, in the order of their mail-program names.
enum Property : int {
  FullName,
  FirstName,
  LastName,
  NickName,
  CompanyName,
  JobTitle,
  HomeAddressPostOfficeBox,
  HomeAddressStreet,
  HomeAddressCity,
  HomeAddressState,
  HomeAddressPostalCode,
  HomeAddressCountry,
  BusinessAddressPostOfficeBox,
  BusinessAddressStreet,
  BusinessAddressCity,
  BusinessAddressState,
  BusinessAddressPostalCode,
  BusinessAddressCountry,
  BusinessTelephoneNumber,
  HomeTelephoneNumber,
  MobileTelephoneNumber,
  BusinessFaxNumber,
  HomeFaxNumber,
  BusinessHomePage,
  Email1Address,
  kPropertyCount
};

struct Card {
  bool broken = false;  // one of its lines could not be read
  bool contact = true;  // false for a group card (KIND:group, a distribution list)
  std::array<std::string, kPropertyCount> values;
};

struct ParseResult {
  bool ok = false;
  std::string error;  // why the file was refused, when !ok
  std::vector<Card> cards;
};

ParseResult Parse(std::string_view text);

// Reads and parses a file; a missing, unreadable or oversize file is refused, as is anything but a
// regular file (a named pipe or a device is not waited on).
ParseResult ParseFile(const std::string& path);

}  // namespace vcard
