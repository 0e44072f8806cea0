// What an emulated USB device offers the connection in front of it (EmulatedHardware) and discovery
// (EmulatedPlayerSource): the command-protocol player (emulated_player.h) and the mass-storage player
// (msc_player.h) both stand behind it.
#pragma once

#include <cstdint>
#include <string>

#include "orulib/device/result.h"

namespace oru_test {

class EmulatedUsbDevice {
 public:
  virtual ~EmulatedUsbDevice() = default;
  virtual const std::string& Path() const = 0;
  virtual uint16_t ProductId() const = 0;
  virtual bool IsPlugged() const = 0;
  // ORU_E_BUSY while another connection has it open; ORU_E_DEVICE_GONE when unplugged.
  virtual oru::OruResult Open() = 0;
  virtual void Close() = 0;
  virtual oru::OruResult Control(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) = 0;
  // One bulk transfer each way. BulkIn answers ORU_E_TIMEOUT when nothing is queued (the connection then
  // sleeps the time-out on the library's clock).
  virtual oru::OruResult BulkOut(const uint8_t* data, uint32_t size, uint32_t* count) = 0;
  virtual oru::OruResult BulkIn(uint8_t* data, uint32_t size, uint32_t* count) = 0;
  // Milliseconds the data taken since the last call take to write (the connection sleeps them).
  virtual uint32_t TakeWriteTime() { return 0; }
};

}  // namespace oru_test
