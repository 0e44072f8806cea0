// Progress observers: OruSimpleProgress of the device API's long operations, and OruTransferObserver of the
// channels' transfers, format and firmware.
#pragma once

#include <cstdint>

#include "orulib/device/result.h"

namespace oru {

class OruSimpleProgress {
 public:
  virtual ~OruSimpleProgress() = default;
  // `done` of `total` units are finished. 0 or more to go on, a negative code to stop (some callers ignore
  // the answer, as they say).
  virtual OruResult Progress(uint64_t done, uint64_t total) = 0;
};

// The progress observer of a channel's long operations: transfers report bytes, format and firmware report
// percent (total 100). What a negative answer does is told by each operation.
class OruTransferObserver {
 public:
  virtual ~OruTransferObserver() = default;
  virtual OruResult Progress(uint32_t done, uint32_t total) = 0;
};

}  // namespace oru
