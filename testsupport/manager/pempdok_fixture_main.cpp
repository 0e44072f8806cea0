// pempdok-fixture: the classic Manager's test build. The same Manager as pempdok, its driver on the
// emulated players of FERROW_ORU_EMULATOR; built for the tests, never installed.
#include <iostream>

#include "manager/app/manager_app.h"
#include "manager/oru1/oru_driver.h"
#include "testsupport/oru/emulated_hardware.h"

namespace {

std::unique_ptr<KernelDriver> CreateClassicFixtureDriver() {
  try {
    oru_test::InstallEmulatedPlayersFromEnvironment();
  } catch (const std::exception& e) {
    std::cerr << "The emulated players could not be set up: " << e.what() << std::endl;
    return nullptr;
  }
  return CreateClassicManagerDriver();
}

}  // namespace

int main(int argc, char** argv) { return ManagerMain(argc, argv, &CreateClassicFixtureDriver, ClassicManagerProfile()); }
