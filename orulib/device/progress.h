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

// Progress that approaches completion without knowing the amount of work: each step closes one n-th of
// the distance left to kScale and reports the value out of kScale. With n = 2: 5000000, 7500000, 8750000...
class AsymptoticProgress {
 public:
  static constexpr uint32_t kScale = 10000000;

  // Starts at 0. `receiver` may be null (nothing is reported); n 0 makes every step do nothing.
  AsymptoticProgress(OruSimpleProgress* receiver, uint32_t n) : receiver_(receiver), n_(n) {}

  // Moves the value and reports it; the receiver's answer, or 0 without a receiver.
  OruResult Step() {
    if (n_ == 0) return ORU_S_OK;
    value_ += (kScale - value_) / n_;
    return receiver_ ? receiver_->Progress(value_, kScale) : ORU_S_OK;
  }
  uint32_t Value() const { return value_; }

 private:
  OruSimpleProgress* receiver_;
  uint32_t n_;
  uint32_t value_ = 0;
};

// The progress observer of a channel's long operations: transfers report bytes, format and firmware report
// percent (total 100). What a negative answer does is told by each operation.
class OruTransferObserver {
 public:
  virtual ~OruTransferObserver() = default;
  virtual OruResult Progress(uint32_t done, uint32_t total) = 0;
};

// A transfer observer as the progress of a long operation (values cut to 32 bits); its answer unchanged.
// `observer` must outlive it.
class ObserverProgress : public OruSimpleProgress {
 public:
  explicit ObserverProgress(OruTransferObserver* observer) : observer_(observer) {}
  OruResult Progress(uint64_t done, uint64_t total) override {
    return observer_->Progress(static_cast<uint32_t>(done), static_cast<uint32_t>(total));
  }

 private:
  OruTransferObserver* observer_;
};

}  // namespace oru
