// A module whose version record (9.8.7) differs from the build's: the folder builder's version check
// reads it when the edition's module instance points here.
#include <cstdint>

struct OtherVersionRecord {
  char magic[8];
  std::uint16_t numbers[4];
};

extern "C" __attribute__((visibility("default"), section(".ferrow_version"), used))
const OtherVersionRecord kOtherVersionRecord = {{'F', 'E', 'R', 'V', 'E', 'R', '1', '\0'}, {9, 8, 7, 0}};
