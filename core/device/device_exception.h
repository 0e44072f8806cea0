#pragma once
// The exception of a failed device operation: a numeric code, where the failure arose and what failed,
// the three values that a request reply carries in ErrorCode, ErrorSource and ErrorDetail. Device
// implementations and the base bodies throw it; the Manager's request handler and the web server's handlers
// catch it; the extension's KernelDeviceClientException derives from it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

// Codes that the device layer itself reports (Windows error values folded into HRESULTs).
inline constexpr uint32_t kDeviceErrorInvalidArgument = 0x80070057u;  // E_INVALIDARG
inline constexpr uint32_t kDeviceErrorUnexpected = 0x8000FFFFu;       // E_UNEXPECTED
inline constexpr uint32_t kDeviceErrorBusy = 0x800700AAu;             // ERROR_BUSY as HRESULT

class KernelDeviceException : public std::runtime_error {
 public:
  KernelDeviceException(uint32_t code, std::string source, std::string detail)
      : std::runtime_error(source + ": " + detail),
        code_(code),
        source_(std::move(source)),
        detail_(std::move(detail)) {}

  // The code as the 32 bits of the reply's ErrorCode (0x80070057 reads as that value here).
  uint32_t Code() const noexcept { return code_; }
  // The same bits as the signed ErrorCode field of the request record.
  int32_t RecordCode() const noexcept { return static_cast<int32_t>(code_); }
  const std::string& Source() const noexcept { return source_; }
  const std::string& Detail() const noexcept { return detail_; }

 private:
  uint32_t code_;
  std::string source_;
  std::string detail_;
};
