// Fuzz target for the request dispatcher: any 17352 bytes as a request record, served by the in-memory
// device, must be answered or refused with a KernelDeviceException, never read outside a field or
// crash. The first two input bytes choose the request code (a table row, or the record's own code);
// the rest is the record, zero-padded to its full size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/device/device_exception.h"
#include "core/device/kernel_request.h"
#include "core/requests/operation_table.h"
#include "testsupport/memory_device.h"

namespace {

const char* const kFuzzFixture = R"({
  "capabilities": {"HasMemorySegments": 1, "HasPlaylists": 1},
  "segments": [{"name": "Internal", "capacity": 100, "free": 50}],
  "tracks": [{"id": 1, "artist": "A", "title": "T", "size": 4096}, {"id": 2, "title": "U"}],
  "data": [{"name": "f", "children": [{"name": "x", "size": 3}]}],
  "playlists": [{"name": "p", "tracks": [1, 2, 1]}],
  "queue": [1, 2],
  "notes": [{"name": "n", "text": "t"}],
  "contacts": [{"name": "c"}],
  "fm_presets": [9810]
})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryDevice* device = [] {
    auto* d = new MemoryDevice();
    d->LoadJson(kFuzzFixture);
    return d;
  }();
  auto record = std::make_unique<KernelRequest>();
  if (size >= 2) {
    const std::size_t payload = std::min(size - 2, sizeof(KernelRequest));
    std::memcpy(static_cast<void*>(record.get()), data + 2, payload);
    const std::size_t row = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (kKernelOperationCount + 1);
    if (row < kKernelOperationCount) record->CommandCode = kKernelOperations[row].code;
  }
  try {
    device->DispatchRequest(record.get());
  } catch (const KernelDeviceException&) {
    // a refused request (an index out of range): the Manager answers it with the error reply
  }
  device->Request = &device->OwnRequest;
  return 0;
}
