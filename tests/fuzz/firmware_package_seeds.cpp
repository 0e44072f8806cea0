// Writes the seed inputs of the firmware package fuzz target: for each package file given, one input that
// holds it as it is (first byte 0) and one that holds it enciphered with the target's key (first byte 1).
//   firmware_package_seeds OUT_FOLDER PACKAGE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/package_cipher.h"

namespace {

bool Save(const std::string& path, uint8_t mode, const uint8_t* bytes, size_t length) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(mode));
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const oru::PackageKey key = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string base = std::string(argv[1]) + "/seed" + std::to_string(i - 2);
    if (!Save(base + "-plain", 0, plain.data(), plain.size())) return 1;
    oru::RefPtr<oru::BufferStream> sink(new oru::BufferStream);
    oru::PackageCipherStream cipher(sink.get(), 0, key);
    uint32_t count = 0;
    const uint32_t whole = static_cast<uint32_t>(plain.size() / 8 * 8);
    if (whole > 0 && oru::OruFailed(cipher.Write(plain.data(), whole, &count))) return 1;
    uint32_t length = 0;
    sink->Length(&length);
    std::vector<uint8_t> bytes(sink->Data(), sink->Data() + length);
    bytes.insert(bytes.end(), plain.begin() + whole, plain.end());  // a last partial block passes as it is
    if (!Save(base + "-enciphered", 1, bytes.data(), bytes.size())) return 1;
  }
  return 0;
}
