// Error helpers shared by the platform layer.
#pragma once

#include <stdexcept>
#include <string>

namespace compat {

// Returns the system's text for an errno value.
std::string ErrnoText(int error);

// A failed system call: what() is "<what>: <errno text>", Errno() keeps the number.
class SystemError : public std::runtime_error {
 public:
  SystemError(const std::string& what, int error);
  int Errno() const noexcept { return errno_; }

 private:
  int errno_;
};

// Bad input to the platform layer (an invalid name, size or prefix).
class InvalidArgument : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace compat
