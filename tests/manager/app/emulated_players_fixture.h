// The Manager's test build serving emulated Oru players (FERROW_ORU_EMULATOR): the players' configuration
// file, the request tool, and for a mass-storage player (0x5210) its disk image laid out and formatted here
// and reached through the library's own volume while no Manager runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compat/win/window_system.h"
#include "core/util/edition.h"
#include "explorer/client/kernel_device_client.h"
#include "orulib/msc/fs_volume.h"
#include "orulib/msc/platform_bridge.h"
#include "orulib/msc/player_disk.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/manager_harness.h"
#include "tests/tool_run.h"
#include "tools/mscvol/image_device.h"

namespace manager_test {

class EmulatedPlayersFixture : public ManagerFixture {
 protected:
  void ServePlayers(const std::string& json) {
    theEdition.InitFromModulePath("pemdok");
    Install();
    WriteText(root_ / "players.json", json);
    setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
  }
  // A 128 MiB disk image formatted as a player's whole disk, served as player "emu:m" (0x5210); `options`
  // are further members of its configuration (", \"write_pause_us\": 100").
  void ServeMscPlayer(const std::string& options = "") {
    image_ = (root_ / "disk.img").string();
    {
      oru::ImageDevice disk(image_, true);
      ASSERT_TRUE(disk.SetSize(128ull << 20));
      ASSERT_EQ(oru::Kmfs::Format(&disk, oru::Kmfs::kWholeDisk), 0);
    }
    oru::ReleaseRPlatform();
    ServePlayers(R"({ "players": [ { "path": "emu:m", "product_id": "0x5210", "image": ")" + image_ + "\"" + options +
                 " } ] }");
  }
  void TearDown() override {
    unsetenv("FERROW_ORU_EMULATOR");
    ManagerFixture::TearDown();
  }

  // reqtool's output for one operation (it must succeed).
  std::string Tool(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--edition", "pemmetcb"};
    all.insert(all.end(), args.begin(), args.end());
    const auto [code, out] = RunRequestTool(all);
    EXPECT_EQ(code, 0) << args[0] << ": " << out;
    return out;
  }

  // Connects the extension's client to the served Manager (only a hang fails its requests).
  void ConnectClient(KernelDeviceClient& client) {
    client_test::LimitOnlyHangs(client);
    ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  }

  // `ferrow-tray MODEL connect` on the served player.
  test_tools::ToolRun TrayConnect(const std::string& model) {
    return test_tools::RunTool(
        {(program_.parent_path().parent_path() / "tools" / "tray" / "ferrow-tray").string(), model, "connect"});
  }

  // Runs `work` on the data volume of `image` (the player's by default) through the library's own volume.
  template <class Work>
  void OnDataVolume(Work work, std::string image = "") {
    {
      oru::ImageDevice disk(image.empty() ? image_ : image);
      std::unique_ptr<oru::FsVolume> volume;
      ASSERT_EQ(oru::CreateFileSystem(&disk, 2, &volume), 0);
      work(volume.get());
    }
    oru::ReleaseRPlatform();
  }

  std::string image_;
};

}  // namespace manager_test
