// orudevice-fixture: orudevice on the emulated players that FERROW_ORU_EMULATOR describes (test build only,
// never installed; see tests/README.md).
#include <iostream>
#include <stdexcept>

#include "testsupport/oru/emulated_hardware.h"
#include "tools/orudevice/orudevice.h"

int main(int argc, char** argv) {
  try {
    oru_test::InstallEmulatedPlayersFromEnvironment();
  } catch (const std::runtime_error& e) {
    std::cerr << "orudevice-fixture: " << e.what() << "\n";
    return 2;
  }
  return orudevice::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
