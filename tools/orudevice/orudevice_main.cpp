// orudevice: the device API on the players libusb finds (see orudevice.h).
#include <iostream>

#include "core/util/tool_args.h"
#include "tools/orudevice/orudevice.h"

namespace {

// Screens the options of a device tool and then hands the command line on unparsed. Parse's
// status, when it gives one, ends the program; otherwise its parsed result is dropped and
// orudevice::Run reads the same arguments again, options included. The options are therefore known
// to this text, to the list in main and to Run, and the three have to agree.
const tool_args::ToolText kText = {
    "orudevice",
    "usage: orudevice [--root DIR] [--edition NAME] [--device N] COMMAND [ARGS] [+ COMMAND [ARGS]]...\n",
    "Works on one Oru player through the device API, one command after another on one device object.\n"
    "\n"
    "Commands (fids and generations in decimal or 0x hexadecimal):\n"
    "  info                        the player and its storages (name, type, size, used and free bytes)\n"
    "  ls                          the listed files (tunes, playlists, taxi files) of every storage\n"
    "  send STORAGE PATH           sends a host file as a tune; prints its fid, generation and position\n"
    "  get FID GEN PATH            receives a file into a new host file\n"
    "  rm FID GEN                  deletes a file\n"
    "  title FID GEN TEXT          rewrites a file's title\n"
    "  pl FID GEN                  a playlist's entries\n"
    "  mkpl STORAGE NAME [FID:GEN]...  creates a playlist; prints its fid and generation\n"
    "  setpl FID GEN [FID:GEN]...  replaces a playlist's entries\n"
    "  owner [NAME]                prints or sets the owner name\n"
    "  time                        sets the player's clock from the computer's\n"
    "  close                       drops the device's caches\n"
    "  firmware PATH [FLAGS]       sends a firmware package to the player's channel (key: the setting\n"
    "                              \"Oru_PackageKey\"); FLAGS 1 check the data volume, 2 allow a raw image,\n"
    "                              4 allow formatting the whole disk\n"
    "A command that fails prints \"<command> failed: 0x<result code>\" and the next command runs all the same.\n"
    "\n"
    "Options:\n"
    "  --root DIR      the settings root (default $FERROW_SETTINGS_ROOT, else $XDG_CONFIG_HOME/ferrow)\n"
    "  --edition NAME  the edition of a module name (default pemdok); its settings hold the players'\n"
    "                  USB vendor id (ferrow-setup install --usb-vendor)\n"
    "  --device N      the player (from 0) in the order orulist lists them\n"
    "  -h, --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 a command failed, 2 bad command line, 3 no player.\n"};

}  // namespace

int main(int argc, char** argv) {
  // Only --help, --version and refused options end here; Run reads the command line itself.
  tool_args::Parsed parsed;
  // Each pair names an option and whether a value follows it: in "--device 1 ls" the 1 belongs to
  // --device and ls is the command. The last argument ends the options at the command, so a later
  // word that starts with '-', such as a title, is left alone.
  if (auto done = tool_args::Parse(kText, {{"root", true}, {"edition", true}, {"device", true}}, argc, argv,
                                   parsed, true))
    return *done;
  // Skips only the program name; Run's result, 0 to 3 as listed in kText, becomes the exit status.
  return orudevice::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
