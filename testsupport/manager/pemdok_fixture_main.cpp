// pemdok-fixture: the Manager's test build. The same Manager as pemdok, with the fixture driver
// (FERROW_MANAGER_FIXTURE) in place of the Oru driver, or the Oru driver on the emulated players of
// FERROW_ORU_EMULATOR; built for the tests, never installed. Run under a Quorvix edition's program
// name (a copy named quodok) it serves the jukebox family 0, as the ml_ libraries ask.
#include <string>

#include "core/util/edition.h"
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
  return ManagerMain(argc, argv, &CreateFixtureManagerDriver, profile, environment);
}
