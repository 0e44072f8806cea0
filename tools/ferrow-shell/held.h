// Releases a COM pointer at the end of its scope.
#pragma once

#include <utility>

namespace shell_host {

// Owns one reference that can be moved but not copied, so two holders never release the same one.
template <typename T>
class Held {
 public:
  Held() = default;
  // Takes over the caller's reference; no AddRef is made here.
  explicit Held(T* object) : object_(object) {}
  Held(Held&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  // The swap leaves the old reference in `other`, whose destructor releases it.
  Held& operator=(Held&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Held() {
    if (object_ != nullptr) object_->Release();
  }
  T* operator->() const { return object_; }
  T* Get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace shell_host
