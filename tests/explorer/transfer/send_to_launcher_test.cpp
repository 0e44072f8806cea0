// The Send-To entry end to end: a launcher program (build/tools/bin/ferrow<suffix>) loads the extension
// library and runs a transfer of a hand-off list against the Manager's test build serving an
// in-memory player.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/edition.h"
#include "core/util/paths.h"
#include "explorer/client/kernel_device_client.h"
#include "explorer/transfer/list_files.h"
#include "explorer/transfer/send_to_entry.h"
#include "tests/manager/app/manager_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manager_test::ManagerProcess;

class SendToLauncherTest : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    Install();
    UseFixture(R"({"model": "Zuri 20", "device_id": "E2E-1", "launcher_suffix": "cbim",
                   "capabilities": {"HasTrackDatabase": 1, "HasPlaylists": 1}})");
    StartServing();
    const char* bin = std::getenv("FERROW_TEST_BIN");
    launcher_ = fs::path(bin != nullptr ? bin : ".") / "tools" / "bin" / "ferrowcbim";
    // The hand-off writes its list under the launcher's edition.
    theEdition.InitFromPath(launcher_.string());
  }
  std::string Song(const std::string& name) {
    const fs::path path = root_ / "music" / name;
    fs::create_directories(path.parent_path());
    manager_test::WriteText(path, std::string(4000, '\x55'));
    return path.string();
  }
  std::string TransferLog() const { return manager_test::ReadText(WorkingFolder() / "reports" / "_txlog.txt"); }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // The player's tracks as "artist/album/title", asked through the extension's client.
  std::vector<std::string> Tracks() {
    KernelDeviceClient client;
    KernelId driver{}, device{};
    driver.Id[0] = 1;
    client.Connect(9, driver, device, compat::kNoWindow);
    std::vector<std::string> tracks;
    KernelId id;
    for (int32_t more = client.FirstTrack(id); more != 0; more = client.NextTrack(id)) {
      _AUDIODATA record;
      client.GetTrackInfo(id, record);
      tracks.push_back(record.Artist.str() + "/" + record.Album.str() + "/" + record.Title.str());
    }
    return tracks;
  }

  fs::path launcher_;
};

TEST_F(SendToLauncherTest, TheLauncherSendsTheListedFilesAndASecondTransferIsRefused) {
  ASSERT_TRUE(fs::exists(launcher_)) << launcher_;
  const ListWriteResult list = WriteAudioList({Song("Band - One.mp3"), Song("Band - Two.mp3")});
  ASSERT_TRUE(list.Ok());

  // The first launcher stays with its dialog open (no auto-close) once both files are sent.
  ManagerProcess& first = StartProgram(launcher_, {list.path});
  ASSERT_TRUE(manager_test::WaitUntil([&] { return Count(TransferLog(), "complete.") == 2 || !first.Running(); }, 20s))
      << first.Err() << TransferLog();
  ASSERT_TRUE(first.Running()) << first.Err();
  EXPECT_FALSE(fs::exists(list.path));
  EXPECT_FALSE(fs::exists(fs::path(list.path).parent_path())) << "the hand-off folder goes with its list";
  const std::string log = TransferLog();
  EXPECT_NE(log.find("Transfer target is Zuri 20 and memory segment 0."), std::string::npos) << log;
  EXPECT_NE(log.find("File: " + (root_ / "music" / "Band - One.mp3").string() + "."), std::string::npos) << log;
  // Untagged files: artist and title from the file name, the default album.
  EXPECT_EQ(Tracks(), (std::vector<std::string>{"Band/Single/One", "Band/Single/Two"})) << log;

  // A second transfer meanwhile is refused, and touches nothing.
  const ListWriteResult second = WriteAudioList({Song("Band - Three.mp3")});
  ASSERT_TRUE(second.Ok());
  ManagerProcess& refused = StartProgram(launcher_, {second.path});
  ASSERT_EQ(refused.Wait(20s), 0) << refused.Err();
  EXPECT_NE(refused.Err().find(kTransferRunningMessage), std::string::npos) << refused.Err();
  EXPECT_TRUE(fs::exists(second.path));

  // The lock goes with the first launcher, however it ends; then the next transfer runs.
  first.Signal(SIGTERM);
  first.Wait(10s);
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  ManagerProcess& next = StartProgram(launcher_, {second.path});
  ASSERT_EQ(next.Wait(20s), 0) << next.Err();
  EXPECT_EQ(Count(TransferLog(), "complete."), 1u) << TransferLog();
  EXPECT_EQ(Tracks().size(), 3u);
  EXPECT_FALSE(fs::exists(second.path));
}

TEST_F(SendToLauncherTest, FailuresOfTheHandOffAreToldToTheUser) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  const std::string missing = GetTempFolder("tx2device") + "/h-none/_txman.dat";
  const std::vector<Case> cases = {
      {{" "}, "Send To did not receive any filenames."},
      {{missing}, "Transfer setup found no files."},
  };
  for (const Case& c : cases) {
    ManagerProcess& run = StartProgram(launcher_, c.args);
    ASSERT_EQ(run.Wait(20s), 0) << run.Err();
    EXPECT_NE(run.Err().find(c.told), std::string::npos) << run.Err();
  }
  // A launcher name outside the table.
  const fs::path odd = root_ / "bin" / "ferrowzz";
  fs::create_directories(odd.parent_path());
  fs::create_symlink(fs::canonical(launcher_), odd);
  fs::create_directories(root_ / "lib");
  fs::create_symlink(fs::canonical(launcher_.parent_path().parent_path() / "lib" / "ferrow.so"), root_ / "lib" / "ferrow.so");
  ManagerProcess& run = StartProgram(odd, {Song("x.mp3")});
  ASSERT_EQ(run.Wait(20s), 0) << run.Err();
  EXPECT_NE(run.Err().find("Send To was called with an invalid command-line:\n" + odd.string() + " "), std::string::npos)
      << run.Err();
}

}  // namespace
