// orulist: lists the Oru players that libusb finds, one line each: the device path, the USB product id
// and the channel class that serves it; with --all every USB device with its ids, to find the player's
// vendor id (see kText for the command line).
#include <libusb.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "core/util/tool_args.h"
#include "orulib/transport/libusb_backend.h"
#include "orulib/transport/hardware_source.h"
#include "orulib/usbdevice/device_enumerator.h"

namespace {

// Prints the USB players, or with --all every USB device, as tab-separated lines. main settles the
// settings store, the edition and the settings key in that order, and only then reads the
// configured vendor id. Without --all the enumerator finds the players and hands each one to
// Printer; ListAll asks the libusb backend directly and also works with no id configured. The
// lists go to standard output, the messages to standard error.
class Printer : public oru::OruDeviceFoundCallback {
 public:
  oru::OruResult OnDeviceFound(const oru::RefPtr<oru::OruDeviceUsb>& device) override {
    std::string path;
    uint32_t product_id = 0;
    device->GetPath(&path);
    device->GetHardware()->GetProductId(&product_id);
    oru::OruChannelClass channel_class;
    // channel_class has no value until the lookup succeeds, so it is read only in the true branch.
    // A product id without a class still gets its line, with "-" in the last column.
    const char* name = oru::ChannelClassForProductId(product_id, &channel_class)
                           ? oru::ChannelClassName(channel_class)
                           : "-";
    std::printf("%s\t0x%04X\t%s\n", path.c_str(), product_id, name);
    return oru::ORU_S_OK;
  }
};

const tool_args::ToolText kText = {
    "orulist",
    "usage: orulist [--root DIR] [--edition NAME] [--all]\n",
    "Lists the Oru players that libusb finds, one line each: the device path, the USB product id and the\n"
    "channel class that serves it. Prints nothing when there are none (also on a machine without a USB\n"
    "stack). The players' USB vendor id is read from the edition's settings, as the Manager reads it.\n"
    "\n"
    "Options:\n"
    "  --all           every USB device libusb sees: path, vendor:product id, and \"player\" after the\n"
    "                  devices of the configured vendor id; find the player there, then run\n"
    "                  ferrow-setup install --usb-vendor 0xVVVV\n"
    "  --root DIR      the settings root (default $FERROW_SETTINGS_ROOT, else $XDG_CONFIG_HOME/ferrow)\n"
    "  --edition NAME  the edition of a module name (default pemdok, the Manager)\n"
    "  -h, --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 the bus could not be listed, 2 bad command line.\n"};

// Every device on the bus, marked when it has the players' vendor id.
int ListAll(std::uint32_t vendor) {
  std::vector<oru::UsbDeviceEntry> devices;
  const int r = oru::SystemUsbBackend()->ListDevices(&devices);
  // A machine without a USB stack counts as an empty list with status 0; other errors end with 1.
  if (r == LIBUSB_ERROR_NOT_SUPPORTED) {
    std::fprintf(stderr, "orulist: no USB stack on this machine\n");
    return 0;
  }
  if (r != 0) {
    std::fprintf(stderr, "orulist: listing the USB devices failed: libusb error %d\n", r);
    return 1;
  }
  for (const oru::UsbDeviceEntry& device : devices) {
    // A vendor of 0 means that none is configured, and the first test keeps a device whose own id
    // is 0 from being marked then. With vendor 0x1234, a device with product id 0x0A01 shows as
    // 1234:0a01 and is marked.
    std::printf("%s\t%04x:%04x%s\n", device.path.c_str(), device.vendor_id, device.product_id,
                vendor != 0 && device.vendor_id == vendor ? "\tplayer" : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool_args::Parsed args;
  if (auto done = tool_args::Parse(kText, {{"root", true}, {"edition", true}, {"all", false}}, argc, argv, args))
    return *done;
  if (!args.operands.empty()) return tool_args::Refuse(kText, "no arguments expected");
  if (auto root = args.Value("root"))
    compat::SetCurrentSettingsStore(std::make_shared<compat::FileSettingsStore>(*root));
  theEdition.InitFromPath(args.Value("edition").value_or("pemdok"));
  // The key is the edition's, so InitFromPath has to come first.
  oru::SetOruSettingsKey(theEdition.RegistryRoot);
  // Comes before the check for a missing id, because this list is how the user finds the id to
  // configure.
  if (args.Has("all")) return ListAll(oru::ConfiguredUsbVendorId());
  if (oru::ConfiguredUsbVendorId() == 0) {
    std::cerr << "orulist: no USB vendor id configured: no player is looked for (orulist --all lists the USB\n"
                 "devices; ferrow-setup install --usb-vendor 0xVVVV sets the players' id)\n";
    return 0;
  }
  // Declared before the enumerator, which is given its address, and so destroyed after it.
  Printer printer;
  oru::OruDeviceEnumeratorUsb enumerator(&printer);
  const oru::OruResult r = enumerator.Enumerate();
  // Tested ahead of the general failure check, so that this case ends with 0 and no message.
  if (r == oru::ORU_E_NOTIMPL) return 0;  // no USB stack on this machine: no players
  if (oru::OruFailed(r)) {
    std::fprintf(stderr, "orulist: listing the USB devices failed: 0x%08X\n", static_cast<unsigned>(r));
    return 1;
  }
  return 0;
}
