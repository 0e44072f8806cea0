// Password records of the web access accounts: "$pbkdf2-sha256$" + iterations + "$" + salt + "$" + hash,
// PBKDF2-HMAC-SHA256 with a 16-byte random salt and a 32-byte hash, both in Base64 without padding. A record
// without the prefix is a plain password (a line written by hand). Used by the server's credential check
// and by the web-access options page.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char kPasswordRecordPrefix[] = "$pbkdf2-sha256$";
inline constexpr unsigned kPasswordIterations = 100000;

// A new record for the password, with a fresh random salt.
std::string HashPassword(std::string_view password, unsigned iterations = kPasswordIterations);

// True when the record carries the hashed form's prefix.
bool IsHashedPasswordRecord(std::string_view record);

// True when the record accepts the password: a hashed record by recomputing the hash, a plain one by
// equality. Comparisons take the same time wherever the texts differ. A malformed hashed record accepts
// nothing.
bool VerifyPassword(std::string_view record, std::string_view password);
