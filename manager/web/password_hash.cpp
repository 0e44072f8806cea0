/*
 * Makes password records and checks passwords against them. HashPassword draws a salt, derives a
 * hash and joins iterations, salt and hash behind the prefix; VerifyPassword splits that same
 * layout, decodes it and derives again. Both go through Derive, so a change to the derivation
 * there makes existing hashed records stop matching. The iteration count is read from the record,
 * so records written with an older count still verify after the default changes.
 */
#include "manager/web/password_hash.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <charconv>
#include <vector>

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr unsigned kMaxIterations = 10000000;

// The encoder owns the sink it is given, and false turns off line breaks, which would otherwise
// end up inside a record. A 16-byte salt gives 24 characters, 22 once "==" is dropped.
std::string EncodeBase64NoPadding(const CryptoPP::byte* data, size_t size) {
  std::string out;
  CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(out), false);
  encoder.Put(data, size);
  // Flushes the last incomplete group of three bytes; without it the end of the text would be
  // missing.
  encoder.MessageEnd();
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

bool DecodeBase64Strict(std::string_view text, std::vector<CryptoPP::byte>& out) {
  // The library's decoder skips characters outside its alphabet, so they are refused here first.
  // Padding is refused too, as records are written without it. Empty text passes and gives no
  // bytes, which the caller has to check.
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  std::string decoded;
  CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size(), true,
                                new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
  out.assign(decoded.begin(), decoded.end());
  return true;
}

void Derive(std::string_view password, const CryptoPP::byte* salt, size_t salt_size, unsigned iterations,
            CryptoPP::byte* hash) {
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> pbkdf;
  pbkdf.DeriveKey(hash, kHashBytes, 0, reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
                  salt, salt_size, iterations);
}

// Equality of two texts in a time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  CryptoPP::byte da[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::byte db[CryptoPP::SHA256::DIGESTSIZE];
  // Hashing both texts first gives two buffers of 32 bytes, so the comparison covers the same
  // amount whatever the lengths are.
  CryptoPP::SHA256().CalculateDigest(da, reinterpret_cast<const CryptoPP::byte*>(a.data()), a.size());
  CryptoPP::SHA256().CalculateDigest(db, reinterpret_cast<const CryptoPP::byte*>(b.data()), b.size());
  bool same = CryptoPP::VerifyBufsEqual(da, db, sizeof da);
  return same && a.size() == b.size();
}

}  // namespace

bool IsHashedPasswordRecord(std::string_view record) {
  // sizeof counts the closing NUL, hence the minus 1: 15 characters are compared. A shorter record
  // simply compares unequal.
  return record.substr(0, sizeof kPasswordRecordPrefix - 1) == kPasswordRecordPrefix;
}

std::string HashPassword(std::string_view password, unsigned iterations) {
  // A count outside the range falls back to the default, because VerifyPassword would refuse a
  // record that carried it.
  if (iterations == 0 || iterations > kMaxIterations) iterations = kPasswordIterations;
  CryptoPP::byte salt[kSaltBytes];
  CryptoPP::AutoSeededRandomPool().GenerateBlock(salt, sizeof salt);
  CryptoPP::byte hash[kHashBytes];
  Derive(password, salt, sizeof salt, iterations, hash);
  return std::string(kPasswordRecordPrefix) + std::to_string(iterations) + "$" +
         EncodeBase64NoPadding(salt, sizeof salt) + "$" + EncodeBase64NoPadding(hash, sizeof hash);
}

bool VerifyPassword(std::string_view record, std::string_view password) {
  if (!IsHashedPasswordRecord(record)) return ConstantTimeEquals(record, password);
  std::string_view rest = record.substr(sizeof kPasswordRecordPrefix - 1);
  // The rest must hold exactly two "$". For "100000$" with a 22-character salt, d1 is 6 and d2 is
  // 29.
  size_t d1 = rest.find('$');
  if (d1 == std::string_view::npos) return false;
  size_t d2 = rest.find('$', d1 + 1);
  if (d2 == std::string_view::npos || rest.find('$', d2 + 1) != std::string_view::npos) return false;
  std::string_view count = rest.substr(0, d1);
  unsigned iterations = 0;
  auto parsed = std::from_chars(count.data(), count.data() + count.size(), iterations);
  // The number must fill its whole field: "1000x" parses as 1000 but stops before the end and is
  // refused. The upper bound limits how long a record can keep Derive busy.
  if (parsed.ec != std::errc() || parsed.ptr != count.data() + count.size() || iterations == 0 ||
      iterations > kMaxIterations) {
    return false;
  }
  std::vector<CryptoPP::byte> salt, expected;
  // The salt may have any length but zero, while the hash must be exactly 32 bytes because the
  // final comparison reads that many.
  if (!DecodeBase64Strict(rest.substr(d1 + 1, d2 - d1 - 1), salt) || salt.empty() ||
      !DecodeBase64Strict(rest.substr(d2 + 1), expected) || expected.size() != kHashBytes) {
    return false;
  }
  CryptoPP::byte hash[kHashBytes];
  Derive(password, salt.data(), salt.size(), iterations, hash);
  return CryptoPP::VerifyBufsEqual(hash, expected.data(), kHashBytes);
}
