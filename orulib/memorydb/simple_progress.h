// Progress observer of long database operations (stand-in until the library's own observer lands).
#pragma once

#include <cstdint>

#include "orulib/device/result.h"

namespace oru {

class OruSimpleProgress {
 public:
  virtual ~OruSimpleProgress() = default;
  // 0 or more to go on, a negative code to stop (some callers ignore the answer).
  virtual OruResult Progress(uint32_t done, uint32_t total) = 0;
};

}  // namespace oru
