/*
 * Walks the classic product ids one at a time over the current hardware sources and passes what
 * they report to the caller's function, together with the id of the row being walked. The ids form
 * the outer loop and the sources the inner one, so discovery order goes by id first. A failing
 * source ends the whole walk.
 */
#include "orulib1/enumerator.h"

#include "orulib/base/log.h"
#include "orulib/transport/hardware_source.h"

namespace orucom {
namespace {

class RowCallback : public oru::UsbHardwareCallback {
 public:
  RowCallback(const HardwareFound& found, uint16_t product_id) : found_(found), product_id_(product_id) {}
  OruResult OnDevice(std::unique_ptr<oru::OruHardware> hardware) override {
    return found_(std::move(hardware), product_id_);
  }

 private:
  // A reference is enough because the callback is a local of WalkRow and the function belongs to
  // the enumerator.
  const HardwareFound& found_;
  uint16_t product_id_;
};

}  // namespace

OruResult OruDeviceEnumerator::WalkRow(uint16_t product_id) {
  RowCallback callback(found_, product_id);
  for (const auto& source : oru::CurrentHardwareSources()) {
    const OruResult r = source->EnumDevices(product_id, callback);
    if (oru::OruFailed(r)) return r;
  }
  return oru::ORU_S_OK;
}

OruResult OruDeviceEnumerator::Enumerate() {
  for (uint16_t id : kClassicProductIds) {
    const OruResult r = WalkRow(id);
    if (oru::OruFailed(r)) return r;
  }
  return oru::ORU_S_OK;
}

// An id that is not in the table walks nothing and still succeeds.
OruResult OruDeviceEnumerator::Enumerate(uint16_t product_id) {
  for (uint16_t id : kClassicProductIds) {
    if (id != product_id) continue;
    const OruResult r = WalkRow(id);
    if (oru::OruFailed(r)) return r;
  }
  return oru::ORU_S_OK;
}

OruResult QueryProductId(oru::OruHardware* hardware, uint16_t table_id, uint32_t* product_id) {
  uint32_t id = 0;
  if (oru::OruFailed(hardware->GetProductId(&id)) || id == 0) id = table_id;
  *product_id = id;
  // By now the output has been written, so the caller sees 0 on this failure.
  if (id == 0) {
    oru::LogSite{__FILE__, __LINE__}.Printf("Oh dear, we haven't got a valid device_id at all!\n");
    return ORU_E_NO_PRODUCT_ID;
  }
  return oru::ORU_S_OK;
}

}  // namespace orucom
