/*
 * Runs 8-byte blocks through TEA under a key that moves on after each block. Read and Write both
 * pass whole blocks, in stream order, to Transform, which ciphers one block and then mixes its
 * plain words into key_. Because both directions chain on plain text, an enciphering and a
 * deciphering stream started with the same key go through the same key sequence.
 */
#include "orulib/msc/package_cipher.h"

#include <cstring>
#include <vector>

#include "compat/settings/settings_store.h"
#include "orulib/transport/hardware_source.h"

namespace oru {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kCycles = 32;

uint32_t LoadLe(const uint8_t* p) {
  // Each byte is widened before its shift, so a high byte of 0x80 or more cannot land in an int's
  // sign bit. Bytes 01 02 03 04 give 0x04030201.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLe(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

bool ConfiguredPackageKey(PackageKey* key) {
  const std::string settings = OruSettingsKey();
  if (settings.empty()) return false;
  const compat::ReadResult r = compat::CurrentSettingsStore()->Read(settings, kPackageKeyValue);
  if (r.status != compat::ReadStatus::Found || r.value.type != compat::SettingType::Binary ||
      r.value.bytes.size() != 16) {
    return false;
  }
  for (size_t i = 0; i < 4; ++i) (*key)[i] = LoadLe(r.value.bytes.data() + 4 * i);
  return true;
}

void TeaEncipher(uint32_t words[2], const PackageKey& k) {
  uint32_t y = words[0], z = words[1], sum = 0;
  for (uint32_t i = 0; i < kCycles; ++i) {
    sum += kDelta;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  words[0] = y;
  words[1] = z;
}

void TeaDecipher(uint32_t words[2], const PackageKey& k) {
  // Starts from the sum enciphering ends with, 32 * 0x9E3779B9 cut to 32 bits = 0xC6EF3720, and
  // undoes each cycle in reverse: z before y.
  uint32_t y = words[0], z = words[1], sum = kDelta * kCycles;
  for (uint32_t i = 0; i < kCycles; ++i) {
    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    sum -= kDelta;
  }
  words[0] = y;
  words[1] = z;
}

PackageCipherStream::PackageCipherStream(Stream* inner, uint32_t flags, const PackageKey& key)
    : inner_(inner), decipher_((flags & kPackageDecipher) != 0), key_(key) {}

void PackageCipherStream::Transform(uint8_t* block) {
  uint32_t words[2] = {LoadLe(block), LoadLe(block + 4)};
  uint32_t plain[2];
  if (decipher_) {
    TeaDecipher(words, key_);
    plain[0] = words[0];
    plain[1] = words[1];
  } else {
    plain[0] = words[0];
    plain[1] = words[1];
    TeaEncipher(words, key_);
  }
  StoreLe(block, words[0]);
  StoreLe(block + 4, words[1]);
  // The new key is built in full from the old words before it is assigned, so no word is
  // overwritten while still needed.
  key_ = {key_[1] ^ plain[0], key_[2] ^ plain[1], key_[3] ^ plain[1], key_[0] ^ plain[0]};
}

OruResult PackageCipherStream::Read(void* buffer, uint32_t length, uint32_t* count) {
  const uint32_t cut = length & ~7u;
  if (cut == 0) return inner_->Read(buffer, 0, count);
  auto* bytes = static_cast<uint8_t*>(buffer);
  // At most 7 bytes are held and cut is at least 8, so the inner stream is asked for at least one
  // byte. With length 20 and 3 held, cut is 16 and 13 are requested; if 10 come, total is 13, 8
  // are transformed and 5 held.
  const uint32_t held = held_count_;
  std::memcpy(bytes, held_, held);
  uint32_t got = 0;
  const OruResult rc = inner_->Read(bytes + held, cut - held, &got);
  if (rc < 0) return rc;  // the held bytes stay held
  if (got > cut - held) got = cut - held;
  const uint32_t total = held + got;
  const uint32_t whole = total & ~7u;
  for (uint32_t at = 0; at < whole; at += 8) Transform(bytes + at);
  held_count_ = 0;
  if (total == whole || rc == ORU_S_FALSE) {
    *count = total;  // at the end a partial block goes out as it came
  } else {
    held_count_ = total - whole;
    std::memcpy(held_, bytes + whole, held_count_);
    *count = whole;
  }
  return rc;
}

OruResult PackageCipherStream::Write(const void* buffer, uint32_t length, uint32_t* count) {
  const uint32_t cut = length & ~7u;
  std::vector<uint8_t> scratch;
  try {
    scratch.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + cut);
  } catch (const std::bad_alloc&) {
    return ORU_E_OUTOFMEMORY;
  }
  for (uint32_t at = 0; at < cut; at += 8) Transform(scratch.data() + at);
  uint32_t done = 0;
  // The inner stream may take less than it is offered, so the remainder is offered again until all
  // of cut is gone.
  while (done < cut) {
    uint32_t taken = 0;
    const OruResult rc = inner_->Write(scratch.data() + done, cut - done, &taken);
    if (rc < 0) return rc;
    if (taken == 0) return ORU_E_FAIL;
    done += taken < cut - done ? taken : cut - done;
  }
  *count = cut;
  return ORU_S_OK;
}

}  // namespace oru
