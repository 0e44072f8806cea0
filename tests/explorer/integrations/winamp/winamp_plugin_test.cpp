// The media-library plug-in in this process with a host that records its library messages: the tree
// item and its device label, the message procedure's answers, and the view's cells, status line and
// the records it sends (stream URLs on the configured port, locked tracks left out).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/audio_data.h"
#include "core/util/settings.h"
#include "explorer/integrations/winamp_plugin.h"
#include "explorer/session/process_state.h"
#include "tests/explorer/shell/namespace_harness.h"
#include "testsupport/memory_device.h"

namespace {

struct Sent {
  intptr_t code;
  std::string title;              // ML_IPC_ADDTREEITEM
  std::vector<std::string> files;  // ML_IPC_SENDTOWINAMP
  std::vector<std::string> titles;
  int enqueue = -1;
};
std::vector<Sent> theSent;

intptr_t HostSend(void*, uint32_t message, intptr_t wparam, intptr_t lparam) {
  if (message != WM_ML_IPC || wparam == 0) return 0;
  Sent sent{lparam, {}, {}, {}};
  if (lparam == ML_IPC_ADDTREEITEM) {
    auto* item = reinterpret_cast<mlAddTreeItemStruct*>(wparam);
    sent.title = item->title;
    item->this_id = 77;
  } else if (lparam == ML_IPC_SENDTOWINAMP) {
    auto* send = reinterpret_cast<mlSendToWinampStruct*>(wparam);
    auto* list = static_cast<itemRecordList*>(send->data);
    for (int i = 0; i < list->Size; ++i) {
      sent.files.push_back(list->Items[i].filename);
      sent.titles.push_back(list->Items[i].title);
    }
    sent.enqueue = send->enqueue;
  }
  theSent.push_back(sent);
  return 1;
}

class WinampPluginTest : public shell_test::NamespaceTest {
 protected:
  WinampPluginTest() {
    theSent.clear();
    memory_.LoadJson(R"({ "capabilities": { "HasTrackDatabase": 1, "HasAudioTracks": 1 },
      "tracks": [ { "id": 5, "artist": "Ann", "album": "First", "title": "One", "codec": "mp3" },
                  { "id": 6, "artist": "Ann", "album": "First", "title": "Two", "locked": 1 } ] })");
    plugin_ = MediaLibraryPlugin(nullptr);
    plugin_->SendMessage = &HostSend;
  }
  ~WinampPluginTest() override { plugin_->SendMessage = nullptr; }

  compat::OwnedItemIdList Track(int32_t id, const char* title, int32_t size, int32_t length, bool locked = false) {
    _AUDIODATA track;
    track.Title.Assign(title);
    track.Genre.Assign("Jazz");
    track.Size = size;
    track.Length = length;
    track.Year = 1999;
    track.Bitrate = 1;
    track.Locked = locked ? 1 : 0;
    return Item(ItemKind::Track, KernelId(id), 0, title, 0, {}, &track);
  }
  void View(CWinampMLDlg& view) {
    std::vector<compat::OwnedItemIdList> items;
    items.push_back(Track(5, "One", 1048576, 3600 + 61));
    items.push_back(Track(6, "Two", 524288, 59, true));
    items.push_back(Item(ItemKind::HelpLink, KernelId(0), 0, "Help", 0, "file:///etc/passwd"));
    view.SetItems(std::move(items));
  }

  MemoryDevice memory_;
  ScopedNamespaceDevice scoped_memory_{memory_};
  winampMediaLibraryPlugin* plugin_ = nullptr;
};

TEST_F(WinampPluginTest, TheRecordAndTheTreeItem) {
  EXPECT_EQ(plugin_->version, 0x15);
  EXPECT_STREQ(plugin_->description, "ml_quorvix");
  theKernelClient.FamilyCode = 0;
  theKernelClient.DeviceId = KernelId(3);
  EXPECT_EQ(plugin_->init(), 0);
  ASSERT_EQ(theSent.size(), 1u);
  EXPECT_EQ(theSent[0].code, ML_IPC_ADDTREEITEM);
  EXPECT_EQ(theSent[0].title, theWinampProductName + " Explorer JB3");
  // Only the view request for the plug-in's own tree item is answered.
  EXPECT_EQ(plugin_->MessageProc(0x101, 77, 0, 0), 0);
  EXPECT_EQ(plugin_->MessageProc(ML_MSG_TREE_ONCREATEVIEW, 78, 0, 0), 0);
  EXPECT_NE(plugin_->MessageProc(ML_MSG_TREE_ONCREATEVIEW, 77, 0, 0), 0);
  theKernelClient.FamilyCode = -1;
  theKernelClient.DeviceId = KernelId();
}

TEST_F(WinampPluginTest, DeviceLabels) {
  struct Case {
    int32_t family, word;
    const char* label;
  };
  const Case cases[] = {{0, 1, "JB1"}, {0, 2, "JB2"}, {0, 3, "JB3"}, {0, 4, "Zen"}, {0, 5, "Unknown"},
                        {1, 1, "JB1"}, {1, 2, "Unknown"}, {9, 1, "Unknown"}, {6, 0, "Unknown"}};
  for (const Case& c : cases) EXPECT_EQ(WinampDeviceLabel(c.family, c.word), c.label) << c.family << " " << c.word;
}

TEST_F(WinampPluginTest, CellsAndStatusLine) {
  CWinampMLDlg view;
  View(view);
  EXPECT_EQ(view.CellText(0, 0), " -  - 00 - One");  // the track name as the namespace forms it
  EXPECT_EQ(view.CellText(0, 2), "1.00 MB");
  EXPECT_EQ(view.CellText(0, 3), "61:01");
  EXPECT_EQ(view.CellText(0, 4), "VBR");
  EXPECT_EQ(view.CellText(0, 5), "Jazz");
  EXPECT_EQ(view.CellText(0, 6), "1999");
  EXPECT_EQ(view.CellText(9, 0), "");   // out of range
  EXPECT_EQ(view.CellText(0, 8), "");   // no such column
  EXPECT_FALSE(view.NameOnly());
  EXPECT_EQ(view.UpdateStatus({}), "3 files (1.50MB, 01:02:00).");
  EXPECT_EQ(view.UpdateStatus({0}), "1 file selected (1.00MB, 01:01:01).");
  EXPECT_EQ(view.UpdateStatus({0, 42}), "1 file selected (1.00MB, 01:01:01).");  // an index past the end
}

TEST_F(WinampPluginTest, PlaySendsStreamsOnTheConfiguredPortAndLeavesLockedTracksOut) {
  WriteRegistryDword("Skr_PortX", 9123);
  CWinampMLDlg view;
  View(view);
  EXPECT_EQ(view.PlayInWinamp(false, false, {}), 0);  // nothing selected: nothing sent
  EXPECT_TRUE(theSent.empty());

  view.PlayInWinamp(true, false, {});
  ASSERT_EQ(theSent.size(), 1u);
  ASSERT_EQ(theSent[0].files.size(), 1u);
  EXPECT_EQ(theSent[0].files[0].rfind("http://127.0.0.1:9123/stream/5/", 0), 0u) << theSent[0].files[0];
  EXPECT_EQ(theSent[0].titles, std::vector<std::string>{"One"});
  EXPECT_EQ(theSent[0].enqueue, 0);
  EXPECT_TRUE(ui_->MessageBoxes().empty());

  // One locked track selected: the notice, and an empty list.
  view.PlayInWinamp(false, true, {1});
  ASSERT_EQ(theSent.size(), 2u);
  EXPECT_TRUE(theSent[1].files.empty());
  EXPECT_EQ(theSent[1].enqueue, 1);
  ASSERT_EQ(ui_->MessageBoxes().size(), 1u);
  EXPECT_EQ(ui_->MessageBoxes()[0].text, "This track is locked and cannot be played on your computer.");
}

TEST_F(WinampPluginTest, ActivationOpensOnlyWebAddresses) {
  CWinampMLDlg view;
  std::vector<compat::OwnedItemIdList> items;
  items.push_back(Item(ItemKind::HelpLink, KernelId(0), 0, "Local", 0, "file:///etc/passwd"));
  items.push_back(Item(ItemKind::HelpLink, KernelId(0), 0, "Web", 0, "https://example.org/help"));
  items.push_back(Track(5, "One", 10, 10));
  view.SetItems(std::move(items));
  view.OnItemActivate({0});
  view.OnItemActivate({1});
  std::vector<std::string> opened;
  for (const auto& call : ui_->Calls()) {
    if (call.kind == compat::ScriptedUiServices::Kind::kShellOpen) opened.push_back(call.text);
  }
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/help"});
  EXPECT_TRUE(view.NameOnly());
  EXPECT_EQ(view.CellText(2, 5), "");  // only the Name column shows
  view.OnItemActivate({2});  // a track: enqueued
  ASSERT_EQ(theSent.size(), 1u);
  EXPECT_EQ(theSent[0].enqueue, 1);
  EXPECT_EQ(theSent[0].files.size(), 1u);
}

}  // namespace

namespace {

// The view as a host works it: rows and cells out of range give the empty text, an unknown button 0,
// and selected rows past the end are dropped.
TEST_F(WinampPluginTest, TheHostsViewAnswersBadArgumentsWithNothing) {
  auto dialog = std::make_unique<CWinampMLDlg>();
  View(*dialog);
  MlView* view = CreateMlView(std::move(dialog));
  EXPECT_EQ(view->RowCount(view), 3);
  EXPECT_STREQ(view->Cell(view, -1, 0), "");
  EXPECT_STREQ(view->Cell(view, 3, 0), "");
  EXPECT_STREQ(view->Cell(view, 0, 9), "");
  EXPECT_EQ(view->Command(view, 6004), 0);
  const int rows[] = {0, 7, -2};
  view->Select(view, rows, 3);
  EXPECT_STREQ(view->Status(view), "1 file selected (1.00MB, 01:01:01).");
  view->Select(view, nullptr, 5);
  EXPECT_STREQ(view->Status(view), "3 files (1.50MB, 01:02:00).");
  EXPECT_NE(view->Command(view, 6008), 0);
  ASSERT_EQ(theSent.size(), 1u);
  EXPECT_EQ(theSent[0].enqueue, 1);
  view->Destroy(view);
}

}  // namespace
