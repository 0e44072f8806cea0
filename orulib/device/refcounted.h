// Reference-counted objects of the Oru library and the one-word owning pointer that holds them.
// Only the count is thread-safe: references may be taken and dropped on any thread and the object is
// destroyed exactly once, by whichever release brings the count to 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace oru {

class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  virtual ~RefCounted() = default;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }

  // Drops one reference; the release that reaches 0 deletes the object.
  void Release() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // For tests and diagnostics only: the current count.
  int32_t RefCountForTesting() const { return count_.load(std::memory_order_acquire); }

 private:
  // A new object starts at 0; whoever creates it takes the first reference.
  mutable std::atomic<int32_t> count_{0};
};

// Holds one reference to a RefCounted object, or null.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  // Takes a new reference to `p` (a freshly created object then has the count 1).
  explicit RefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  RefPtr(const RefPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  RefPtr(RefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(const RefPtr<U>& o) : p_(o.get()) {
    if (p_) p_->AddRef();
  }
  ~RefPtr() { Reset(); }

  RefPtr& operator=(const RefPtr& o) {
    if (this != &o && p_ != o.p_) {
      T* old = p_;
      p_ = o.p_;
      if (p_) p_->AddRef();
      if (old) old->Release();
    }
    return *this;
  }
  RefPtr& operator=(RefPtr&& o) noexcept {
    if (this != &o) {
      T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Releases the held object, if any, and becomes null.
  void Reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  friend bool operator==(const RefPtr& a, const RefPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const RefPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// Creates a T and hands it out in a RefPtr holding the only reference.
template <class T, class... Args>
RefPtr<T> MakeRef(Args&&... args) {
  return RefPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace oru
