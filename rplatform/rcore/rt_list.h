// RTList: the runtime's growable array of fixed-size elements with a free gap in front of the first
// element, so that removing at the front costs nothing and inserting or removing in the middle moves the
// shorter side.
//
// Element k lives at array index front + k; front >= 0 and front + count <= capacity always hold. A broken
// precondition (index out of range, growing a list that may not grow, failed allocation) is reported
// through AssertFailed and the operation fails (false, or a scratch element for an access), leaving the
// list as it was. No locking: the owner guards the list.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "orulib/base/log.h"

namespace oru {

// The caller tag the runtime's invariant checks pass to AssertFailed.
inline const void* const kRuntimeAssertTag = reinterpret_cast<const void*>(uintptr_t{0x0BADF00D});

template <class T>
class RTList {
  static_assert(std::is_trivially_copyable_v<T>, "RTList moves its elements as bytes");

 public:
  // Allocates `capacity` zeroed places; a list whose `growable` is false never reallocates.
  RTList(int32_t capacity, bool growable) : growable_(growable) {
    if (capacity < 0) {
      Fail(__LINE__);
      capacity = 0;
    }
    if (capacity > 0) {
      storage_ = static_cast<T*>(std::calloc(static_cast<size_t>(capacity), sizeof(T)));
      if (!storage_) {
        Fail(__LINE__);
        capacity = 0;
      }
    }
    capacity_ = capacity;
  }
  ~RTList() { std::free(storage_); }
  RTList(const RTList&) = delete;
  RTList& operator=(const RTList&) = delete;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t Front() const { return front_; }

  // Element `index`; requires 0 <= index < Count().
  T& operator[](int32_t index) {
    if (!ValidIndex(index)) {
      Fail(__LINE__);
      scratch_ = T{};
      return scratch_;
    }
    return storage_[front_ + index];
  }
  const T& operator[](int32_t index) const {
    if (!ValidIndex(index)) {
      Fail(__LINE__);
      return kZero;
    }
    return storage_[front_ + index];
  }

  bool TailFull() const { return front_ + count_ == capacity_; }
  bool NoFrontGap() const { return front_ == 0; }
  bool NoRoom() const { return TailFull() && NoFrontGap(); }

  // Adds `value` after the last element.
  bool Append(const T& value) {
    if (NoRoom() && !Grow()) return false;
    if (TailFull()) Compact();
    storage_[front_ + count_] = value;
    ++count_;
    return true;
  }

  // Inserts `value` before element `index` (0 <= index <= Count()).
  bool InsertAt(int32_t index, const T& value) {
    if (index < 0 || index > count_) return Fail(__LINE__);
    if (NoRoom() && !Grow()) return false;
    if (TailFull() || (index <= count_ / 2 && !NoFrontGap())) {
      T* base = storage_ + front_;
      std::memmove(static_cast<void*>(base - 1), base, sizeof(T) * static_cast<size_t>(index));
      --front_;
    } else {
      T* at = storage_ + front_ + index;
      std::memmove(static_cast<void*>(at + 1), at, sizeof(T) * static_cast<size_t>(count_ - index));
    }
    storage_[front_ + index] = value;
    ++count_;
    return true;
  }

  // Removes `n` elements from `index` on; removing all of them requires index 0.
  bool RemoveRange(int32_t index, int32_t n) {
    if (index < 0 || n < 0 || n > count_ || index > count_ - n || (n == count_ && index != 0)) {
      return Fail(__LINE__);
    }
    if (n == count_) {
      front_ = 0;
      count_ = 0;
      return true;
    }
    T* base = storage_ + front_;
    if (index < count_ - index - n) {
      std::memmove(static_cast<void*>(base + n), base, sizeof(T) * static_cast<size_t>(index));
      front_ += n;
    } else {
      std::memmove(static_cast<void*>(base + index), base + index + n,
                   sizeof(T) * static_cast<size_t>(count_ - index - n));
    }
    count_ -= n;
    return true;
  }

  // Adds `n` places at the end; their contents are whatever the array held.
  bool Extend(int32_t n) {
    if (n < 0 || n > INT32_MAX - count_) return Fail(__LINE__);
    while (count_ + n > capacity_) {
      if (!Grow()) return false;
    }
    if (front_ + count_ + n > capacity_) Compact();
    count_ += n;
    return true;
  }

 private:
  static inline const T kZero{};

  bool ValidIndex(int32_t index) const {
    return index >= 0 && index < count_ && front_ + index <= capacity_;
  }

  bool Fail(int line) const {
    AssertFailed(__FILE__, line, kRuntimeAssertTag);
    return false;
  }

  void Compact() {
    std::memmove(static_cast<void*>(storage_), storage_ + front_, sizeof(T) * static_cast<size_t>(count_));
    front_ = 0;
  }

  // Doubles the capacity (an empty array gets one place); the elements move to the array's start.
  bool Grow() {
    if (!growable_) return Fail(__LINE__);
    if (capacity_ > INT32_MAX / 2) return Fail(__LINE__);
    const int32_t grown = capacity_ == 0 ? 1 : capacity_ * 2;
    T* fresh = static_cast<T*>(std::calloc(static_cast<size_t>(grown), sizeof(T)));
    if (!fresh) return Fail(__LINE__);
    if (count_ > 0) std::memcpy(static_cast<void*>(fresh), storage_ + front_, sizeof(T) * static_cast<size_t>(count_));
    std::free(storage_);
    storage_ = fresh;
    capacity_ = grown;
    front_ = 0;
    return true;
  }

  T* storage_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  int32_t front_ = 0;
  bool growable_;
  T scratch_{};
};

}  // namespace oru
