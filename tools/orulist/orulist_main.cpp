// orulist: lists the Oru players that libusb finds, one line each: the device path, the USB product id
// and the channel class that serves it. Prints nothing and succeeds when there are none (also on a
// machine without a USB stack).
//
//   orulist [--root DIR] [--edition NAME]
//
// The USB vendor id of the players is read from the edition's settings key (default edition: the
// Manager, pemdok), as the Manager reads it; --root replaces the settings root. Exit status: 0 done,
// 1 the bus could not be listed, 2 bad command line.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "orulib/transport/hardware_source.h"
#include "orulib/usbdevice/device_enumerator.h"

namespace {

class Printer : public oru::OruDeviceFoundCallback {
 public:
  oru::OruResult OnDeviceFound(const oru::RefPtr<oru::OruDeviceUsb>& device) override {
    std::string path;
    uint32_t product_id = 0;
    device->GetPath(&path);
    device->GetHardware()->GetProductId(&product_id);
    oru::OruChannelClass channel_class;
    const char* name = oru::ChannelClassForProductId(product_id, &channel_class)
                           ? oru::ChannelClassName(channel_class)
                           : "-";
    std::printf("%s\t0x%04X\t%s\n", path.c_str(), product_id, name);
    return oru::ORU_S_OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string edition = "pemdok";
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--root" || args[i] == "--edition") && i + 1 < args.size()) {
      if (args[i] == "--root") {
        compat::SetCurrentSettingsStore(std::make_shared<compat::FileSettingsStore>(args[i + 1]));
      } else {
        edition = args[i + 1];
      }
      ++i;
    } else {
      std::cerr << "usage: orulist [--root DIR] [--edition NAME]\n";
      return 2;
    }
  }
  theEdition.InitFromPath(edition);
  oru::SetOruSettingsKey(theEdition.RegistryRoot);
  if (oru::ConfiguredUsbVendorId() == 0) {
    std::cerr << "orulist: no USB vendor id configured (ferrow-setup install --usb-vendor N)\n";
    return 0;
  }
  Printer printer;
  oru::OruDeviceEnumeratorUsb enumerator(&printer);
  const oru::OruResult r = enumerator.Enumerate();
  if (r == oru::ORU_E_NOTIMPL) return 0;  // no USB stack on this machine: no players
  if (oru::OruFailed(r)) {
    std::fprintf(stderr, "orulist: listing the USB devices failed: 0x%08X\n", static_cast<unsigned>(r));
    return 1;
  }
  return 0;
}
