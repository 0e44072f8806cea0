// pemdok-fixture: the Manager's test build. The same Manager as pemdok, with the fixture driver
// (FERROW_MANAGER_FIXTURE) in place of the Oru driver, or the Oru driver on the emulated players of
// FERROW_ORU_EMULATOR; built for the tests, never installed.
#include "manager/app/manager_app.h"
#include "testsupport/manager/fixture_driver.h"

int main(int argc, char** argv) { return ManagerMain(argc, argv, &CreateFixtureManagerDriver); }
