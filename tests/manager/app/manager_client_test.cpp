// The extension's real client (explorer/client) against a running Manager process.
#include "explorer/client/kernel_device_client.h"
#include "tests/manager/app/manager_harness.h"

namespace manager_test {
namespace {

using ManagerWithClient = ManagerFixture;

TEST_F(ManagerWithClient, ClientOperationsAndErrorReplies) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev", "manager_test": {"fail": {"2070": "No hardware answer."}}})");
  StartServing();

  KernelDeviceClient client;
  client.CompleteTimeout = 15000;
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  EXPECT_FALSE(client.GetVersionText().empty());
  EXPECT_EQ(client.GetModelName(), "Dovev");
  try {
    client.GetHardwareVersion();
    ADD_FAILURE() << "no exception";
  } catch (const KernelDeviceClientException& e) {
    EXPECT_EQ(e.Code(), 0x80004005u);
    EXPECT_EQ(e.Source(), "Manager");
    EXPECT_EQ(e.Detail(), "No hardware answer.");
  }
  EXPECT_EQ(client.GetModelName(), "Dovev");

  // A client of another family gets the no-device reply.
  KernelDeviceClient other;
  other.CompleteTimeout = 15000;
  ASSERT_EQ(other.Connect(6, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  try {
    other.GetFirmwareVersion();
    ADD_FAILURE() << "no exception";
  } catch (const KernelDeviceClientException& e) {
    EXPECT_EQ(e.Code(), 0x8007048Fu);
    EXPECT_EQ(e.Source(), "Device Connection");
    EXPECT_EQ(e.Detail(), "Pemmet Manager has no device connected.");
  }
}

// The client keeps the Manager's mapping, semaphores and window entry, and the clients' lock file, open
// between requests: after a restart of the Manager it reports "not running" until it reconnects, and
// then speaks with the new Manager's objects.
TEST_F(ManagerWithClient, ARestartedManagerIsServedAfterReconnect) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev"})");
  ManagerProcess* manager = &StartServing();

  KernelDeviceClient client;
  client.CompleteTimeout = 15000;
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(client.GetModelName(), "Dovev");
    EXPECT_EQ(client.GetModelName(), "Dovev");

    // Ended cleanly, then killed (its window's entry and objects left behind).
    const int signal = round == 0 ? SIGTERM : SIGKILL;
    manager->Signal(signal);
    ASSERT_EQ(manager->Wait(), round == 0 ? 0 : 128 + SIGKILL);
    try {
      client.GetModelName();
      ADD_FAILURE() << "no exception";
    } catch (const KernelDeviceClientException& e) {
      EXPECT_EQ(e.Detail(), "Pemmet Manager is not running.");
    }
    manager = &StartServing();
    ASSERT_EQ(client.Reconnect(), 1);
  }
  EXPECT_EQ(client.GetModelName(), "Dovev");
}

// The Explorer's search: the Manager runs the statement on its device (4330) and hands out the ids
// one by one (4340).
TEST_F(ManagerWithClient, QueriesRunOnTheManagersDevice) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev", "tracks": [
    { "id": 5, "artist": "Heartbeat", "title": "One" },
    { "id": 4294967302, "artist": "beat box", "title": "Two" },
    { "id": 7, "artist": "Other", "title": "Three" } ]})");
  StartServing();

  KernelDeviceClient client;
  client.CompleteTimeout = 15000;
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  KernelId id(99);
  EXPECT_EQ(client.RunQuery("SELECT id FROM audio WHERE artist ? 'beat' ORDER BY id DESC;", id), 2);
  EXPECT_EQ(id.Id[0], 6);  // 4294967302: Id[0] 6, Id[1] 1
  EXPECT_EQ(id.Id[1], 1);
  EXPECT_EQ(client.NextQueryResult(id), 1);
  EXPECT_EQ(id.Id[0], 5);
  EXPECT_EQ(id.Id[1], 0);
  EXPECT_EQ(client.NextQueryResult(id), 0);

  EXPECT_EQ(client.RunQuery("SELECT id FROM audio;", id), 3);
  EXPECT_EQ(client.RunQuery("SELECT id FROM nosuch;", id), 0);
}

}  // namespace
}  // namespace manager_test
