// The folder builder on a recording device in this process: the requests of the start checks and the
// playlists of a family-8 player.

#include <gtest/gtest.h>

#include "core/util/version.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "namespace_harness.h"

namespace {

using shell_test::NamespaceTest;

// A recording device of this build's version with two playlists.
class Player : public RecordingDevice {
 public:
  // The call to the base class records the request; its reply is dropped and this build's own
  // version is returned, so the version check finds no difference.
  std::string GetVersionText() override {
    RecordingDevice::GetVersionText();
    return GetOwnVersionString();
  }
  int32_t FirstPlaylist(KernelId& out) override {
    RecordingDevice::FirstPlaylist(out);
    out = KernelId(40);
    // Allows one more playlist: the first NextPlaylist returns 1 with id 41 and the second returns
    // 0, which ends the walk after ids 40 and 41.
    next_ = 1;
    return 2;
  }
  int32_t NextPlaylist(KernelId& out) override {
    RecordingDevice::NextPlaylist(out);
    out = KernelId(41);
    return next_-- > 0 ? 1 : 0;
  }
  int next_ = 0;
};

class BuilderOnADevice : public NamespaceTest {
 protected:
  // Lists the children of `own` and frees each item once its name is copied. The folder is
  // released before the walk, so the enumerator has to stand on its own.
  std::vector<std::string> Names(const compat::ItemIdList* own) {
    auto* folder = new CShellFolder(nullptr, own);
    compat::IEnumIDList* children = nullptr;
    EXPECT_EQ(folder->EnumObjects(compat::kNoWindow, compat::kShcontfFolders | compat::kShcontfNonFolders, &children),
              compat::kSOk);
    folder->Release();
    std::vector<std::string> names;
    compat::ItemIdList* item = nullptr;
    while (children->Next(1, &item, nullptr) == compat::kSOk) {
      names.push_back(CPidlLast(item).GetName());
      compat::ShellMalloc().Free(item);
    }
    children->Release();
    return names;
  }
  // Stops at the recorded calls when there are fewer than `count`, so a missing request shows up
  // as a shorter list in the comparison.
  std::vector<std::string> Calls(std::size_t count) {
    std::vector<std::string> calls;
    for (std::size_t k = 0; k < count && k < player_.calls.size(); ++k) {
      calls.push_back(player_.calls[k].name);
      for (const auto& arg : player_.calls[k].args) calls.back() += " " + arg;
    }
    return calls;
  }
  // Declared before scoped_player_, which refers to it and must be destroyed first.
  Player player_;
  ScopedNamespaceDevice scoped_player_{player_};
};

TEST_F(BuilderOnADevice, StartChecksAskVersionModelThenOpen) {
  player_.DriverId = KernelId(3);
  const auto playlists = Item(ItemKind::CategoryFolder, KernelId(1), 6, "Playlists");
  // Drops what was recorded so far, so that the first four calls are those of the listing.
  player_.calls.clear();
  Names(playlists.Get());
  EXPECT_EQ(Calls(4), (std::vector<std::string>{"GetVersionText", "VerifyDevice id:3/0/0/0/ name: name:",
                                                "OpenDevice int:0", "IsOpen"}));
}

TEST_F(BuilderOnADevice, APlayerOfFamilyEightHasNoPlaylistIndex) {
  const auto playlists = Item(ItemKind::CategoryFolder, KernelId(1), 6, "Playlists");
  // Family 9 is the comparison case: with the same two playlists, the index row appears here and
  // is gone once the code is 8.
  player_.FamilyCode = 9;
  EXPECT_EQ(Names(playlists.Get()),
            (std::vector<std::string>{"[ Playlist Index ]", "reply-GetPlaylistName", "reply-GetPlaylistName"}));
  player_.FamilyCode = 8;
  EXPECT_EQ(Names(playlists.Get()), (std::vector<std::string>{"reply-GetPlaylistName", "reply-GetPlaylistName"}));
}

}  // namespace
