/*
 * Hashes the text with SHA-1 and prints the first four digest bytes at two digits each.
 */
#include "explorer/common/short_digest.h"

#include <cryptopp/sha.h>

#include <cstdio>

std::string ShortDigest(std::string_view text) {
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
  // Eight digits and the closing NUL.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", digest[0], digest[1], digest[2], digest[3]);
  return hex;
}
