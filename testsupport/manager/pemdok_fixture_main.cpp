// pemdok-fixture: the Manager's test build. The same Manager as pemdok, with the fixture driver
// (FERROW_MANAGER_FIXTURE) in place of the Oru driver, or the Oru driver on the emulated players of
// FERROW_ORU_EMULATOR; built for the tests, never installed. Run under a Quorvix edition's program
// name (a copy named quodok) it serves the jukebox family 0, as the ml_ libraries ask.
//
// Besides the Manager's options it takes --fresh-player: the emulated players' kept state (the demo
// player's contents) is removed first, so they start from their configuration; and --edition LIBRARY:
// the Manager of that device library's edition (its channel names, settings and texts), serving the
// family that library connects with, as the Vantrel edition's Manager, which this system does not
// make, would serve its libraries.
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/util/edition.h"
#include "explorer/client/library_connection.h"
#include "manager/app/manager_app.h"
#include "testsupport/manager/fixture_driver.h"
#include "testsupport/oru/emulated_hardware.h"

int main(int argc, char** argv) {
  theEdition.Init(nullptr);
  ManagerProfile profile = BuildManagerProfile();
  if (theEdition.Kind <= 1) profile.FamilyCode = 0;
  // The test build's own variables, in the Manager's --help.
  const std::string environment =
      std::string("  ") + oru_test::kEmulatorVariable +
      "=FILE     the emulated Oru players the JSON file lists, in place of the USB\n"
      "                               (scripts/run --demo: build/manager/demo/player.json)\n"
      "  " + kManagerFixtureVariable + "=FILE  the in-memory player of the JSON file, in place of the Oru driver\n";
  bool fresh = false;
  bool help = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--fresh-player") == 0) {
      fresh = true;
      continue;
    }
    if (i > 0 && std::strcmp(argv[i], "--edition") == 0) {
      EditionIdentity named;
      named.InitFromPath(i + 1 < argc ? argv[i + 1] : "");
      const std::optional<LibraryConnection> connection = DeviceLibraryConnection(named.ModuleTitle, 1);
      if (!connection) {
        std::cerr << argv[0] << ": --edition needs a device library's name (vantrelpw, pemmetcb ...)\n";
        return 2;
      }
      profile.Edition = named.ModuleTitle;
      profile.FamilyCode = connection->Family;
      ++i;
      continue;
    }
    help = help || (i > 0 && std::strcmp(argv[i], "--help") == 0);
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  const int code = ManagerMain(static_cast<int>(args.size()) - 1, args.data(),
                               [fresh] { return CreateFixtureManagerDriver(fresh); }, profile, environment);
  if (help) {
    std::cout << "\nThe test build (the demo Manager) also takes:\n"
                 "  --fresh-player       the emulated players start from their configuration: what they kept\n"
                 "                       is removed (the demo player's, $XDG_DATA_HOME/ferrow/demo-player,\n"
                 "                       by default ~/.local/share/ferrow/demo-player)\n"
                 "  --edition LIBRARY    runs as the Manager of that device library's edition (vantrelpw:\n"
                 "                       Vantrel), serving the family the library connects with\n";
  }
  return code;
}
