/*
 * Turns a USB enumeration into a collection of players and makes device objects from it on
 * request. CreateOruObjectCollection runs the enumerator, which reports players to ListFiller, and
 * that adds them to the new list. GetDevice later wraps a listed player in an implementation and a
 * guard.
 */
#include "orulib/api/device_list.h"

#include <new>

#include "orulib/api/device_guard.h"
#include "orulib/api/simple_device_impl.h"
#include "orulib/usbdevice/device_enumerator.h"

namespace oru {
namespace {

// Keeps every player the enumeration reports.
class ListFiller : public OruDeviceFoundCallback {
 public:
  // Holds a plain pointer, so the list must live until the enumeration is over.
  explicit ListFiller(OruDeviceList* list) : list_(list) {}
  OruResult OnDeviceFound(const RefPtr<OruDeviceUsb>& device) override {
    list_->Add(device);
    return ORU_S_OK;
  }

 private:
  OruDeviceList* list_;
};

}  // namespace

OruResult OruDeviceList::GetCount(uint32_t* count) {
  *count = static_cast<uint32_t>(devices_.size());
  return ORU_S_OK;
}

OruResult OruDeviceList::GetDevice(uint32_t index, std::unique_ptr<OruSimpleDevice>* device) {
  // Emptied first, so every failure below leaves the caller with null.
  device->reset();
  if (index >= devices_.size()) return ORU_E_BAD_INDEX;
  std::unique_ptr<OruSimpleDevice> impl(new (std::nothrow) OruSimpleDeviceImpl(devices_[index]));
  if (!impl) return ORU_E_OUTOFMEMORY;
  // If this allocation fails, the guard's constructor does not run, so `impl` still owns the
  // implementation and frees it on return.
  std::unique_ptr<OruSimpleDevice> guard(new (std::nothrow) OruSimpleDeviceGuard(std::move(impl)));
  if (!guard) return ORU_E_OUTOFMEMORY;
  *device = std::move(guard);
  return ORU_S_OK;
}

OruResult EnumerateDevices(std::unique_ptr<OruObjectCollection>* collection) {
  return CreateOruObjectCollection(0, collection);
}

OruResult CreateOruObjectCollection(uint32_t product_id, std::unique_ptr<OruObjectCollection>* collection) {
  collection->reset();
  std::unique_ptr<OruDeviceList> list(new (std::nothrow) OruDeviceList());
  if (!list) return ORU_E_OUTOFMEMORY;
  ListFiller filler(list.get());
  std::unique_ptr<OruDeviceEnumerator> enumerator(new (std::nothrow) OruDeviceEnumeratorUsb(&filler));
  if (!enumerator) return ORU_E_OUTOFMEMORY;
  const OruResult r = product_id != 0 ? enumerator->Enumerate(product_id) : enumerator->Enumerate();
  // Handed over only on success; players found before a failure go away with the local list.
  if (OruSucceeded(r)) *collection = std::move(list);
  return r;
}

}  // namespace oru
