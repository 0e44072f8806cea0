// PackageCipherStream: a stream laid over another that enciphers or deciphers what passes through it with
// the TEA block cipher (64-bit blocks, 128-bit key, 32 cycles) in the package chaining, where the key
// changes after every block. Firmware packages of the mass-storage players are read through it.
//
// A stream is good for one pass: its key depends on every block that has passed, so it cannot seek.
// One thread at a time.
#pragma once

#include <array>
#include <cstdint>

#include "orulib/device/stream.h"

namespace oru {

using PackageKey = std::array<uint32_t, 4>;

// Construction flag: decipher (clear: encipher).
inline constexpr uint32_t kPackageDecipher = 0x2;

// The settings value that holds the package key: 16 binary bytes, four little-endian words, k0 first.
inline constexpr const char* kPackageKeyValue = "Oru_PackageKey";

// The package key from the library's settings key (see OruSettingsKey); false when no settings key is
// named or the value is missing or not 16 binary bytes. The key is a secret: never log it.
bool ConfiguredPackageKey(PackageKey* key);

// One TEA block in place (y = words[0], z = words[1]), as published.
void TeaEncipher(uint32_t words[2], const PackageKey& key);
void TeaDecipher(uint32_t words[2], const PackageKey& key);

class PackageCipherStream : public Stream {
 public:
  // `inner` is not owned and must outlive this stream.
  PackageCipherStream(Stream* inner, uint32_t flags, const PackageKey& key);

  // Reads up to `length` cut down to a multiple of 8, transforming in the caller's buffer. A partial block
  // from the inner stream is held back until the next read completes it; at the inner stream's end (1) a
  // held partial block is handed out untransformed. The inner result, failures unchanged.
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override;
  // Transforms `length` cut down to a multiple of 8 in a scratch copy and writes it all to the inner
  // stream; *count is the cut length. A failure unchanged (count not set); ORU_E_FAIL when the inner
  // stream takes nothing.
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override;

 private:
  // Transforms the 8 bytes at `block` in place and chains the key.
  void Transform(uint8_t* block);

  Stream* inner_;
  bool decipher_;
  PackageKey key_;
  uint8_t held_[8] = {};
  uint32_t held_count_ = 0;
};

}  // namespace oru
