// orudevice-fixture: orudevice on the emulated players that FERROW_ORU_EMULATOR describes, their state kept
// in the folder FERROW_ORU_EMULATOR_STATE names when it is set (test build only, never installed; see
// tests/README.md).
#include <iostream>
#include <stdexcept>

#include "testsupport/oru/emulated_hardware.h"
#include "tools/orudevice/orudevice.h"

int main(int argc, char** argv) {
  std::vector<std::shared_ptr<oru_test::EmulatedPlayer>> players;
  try {
    players = oru_test::InstallEmulatedPlayersFromEnvironment();
  } catch (const std::runtime_error& e) {
    std::cerr << "orudevice-fixture: " << e.what() << "\n";
    return 2;
  }
  const int status = orudevice::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  try {
    oru_test::SaveEmulatorStateToEnvironment(players);  // for the next run, when FERROW_ORU_EMULATOR_STATE is set
  } catch (const std::runtime_error& e) {
    std::cerr << "orudevice-fixture: " << e.what() << "\n";
    return 2;
  }
  return status;
}
