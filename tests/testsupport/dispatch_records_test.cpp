// The dispatcher fuzz target's entry on fixed and pseudo-random records, so that every build (and the
// sanitizer build) runs it: records without terminators, every code with random argument bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/util/random15.h"
#include "fuzz/dispatch_record_fuzz.cpp"

namespace {

TEST(DispatchRecords, EveryCodeOnRecordsOfOneByteValue) {
  for (uint8_t fill : {0x00, 0x41, 0x80, 0xFF}) {
    std::vector<uint8_t> input(2 + sizeof(KernelRequest), fill);
    for (std::size_t row = 0; row <= kKernelOperationCount; ++row) {
      input[0] = static_cast<uint8_t>(row >> 8);
      input[1] = static_cast<uint8_t>(row);
      EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
  }
}

TEST(DispatchRecords, PseudoRandomRecords) {
  Random15 random(20261214);
  std::vector<uint8_t> input(2 + sizeof(KernelRequest));
  for (int round = 0; round < 3000; ++round) {
    for (uint8_t& b : input) b = static_cast<uint8_t>(random.Next());
    // Small integers now and then, so that indexes and counts sometimes fall in range.
    if (round % 2 == 0) {
      for (std::size_t offset : {828u, 832u, 836u}) {
        const int32_t small = random.Next() % 9 - 2;
        std::memcpy(&input[2 + offset], &small, sizeof small);
      }
    }
    const std::size_t size = round % 7 == 0 ? static_cast<std::size_t>(random.Next()) % input.size() : input.size();
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), size), 0);
  }
}

}  // namespace
