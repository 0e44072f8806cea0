// OruSimpleProgress: the progress observer of long library operations.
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

}  // namespace oru
