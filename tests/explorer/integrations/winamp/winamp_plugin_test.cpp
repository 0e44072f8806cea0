// The media-library plug-in in this process with a host that records its library messages: the tree
// item and its device label, the message procedure's answers, and the view's cells, status line and
// the records it sends (stream URLs on the configured port, locked tracks left out).

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/device/audio_data.h"
#include "core/util/settings.h"
#include "compat/ui/menu.h"
#include "explorer/integrations/winamp_plugin.h"
#include "explorer/integrations/winamp_view.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/extract_icon.h"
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

// The host's skin: offered or not, and what its functions were asked.
struct Skin {
  bool offered = false;
  std::vector<std::string> calls;
  intptr_t answer = 0;  // of the dialog-message handler
} theSkin;

int SkinColour(int index) { return index == 1 ? 0x00C0FFEE : 0x00102030; }
intptr_t SkinDialogProc(void*, uint32_t message, intptr_t, intptr_t) {
  theSkin.calls.push_back("message " + std::to_string(message));
  return theSkin.answer;
}
void SkinBorders(void* dialog, const int* borders, int count) {
  std::string call = "borders";
  for (int i = 0; i < 2 * count; ++i) call += " " + std::to_string(borders[i]);
  theSkin.calls.push_back(call + (dialog != nullptr ? "" : " (no view)"));
}
std::string Table(const char* name, const ChildWndResizeItem* table, int count) {
  std::string call = name;
  char entry[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(entry, sizeof entry, " %d:%04x", table[i].id, table[i].type);
    call += entry;
  }
  return call;
}
void SkinResizeInit(void*, const ChildWndResizeItem* table, int count) {
  theSkin.calls.push_back(Table("resize-init", table, count));
}
void SkinResize(void*, const ChildWndResizeItem* table, int count) {
  theSkin.calls.push_back(Table("resize", table, count));
}

intptr_t HostSend(void*, uint32_t message, intptr_t wparam, intptr_t lparam) {
  if (message != WM_ML_IPC || wparam == 0) return 0;
  switch (lparam) {
    case ML_IPC_SKIN_WADLG_GETFUNC:
      if (!theSkin.offered) return 0;
      switch (wparam) {
        case ML_SKIN_COLOUR: return reinterpret_cast<intptr_t>(&SkinColour);
        case ML_SKIN_DIALOG_PROC: return reinterpret_cast<intptr_t>(&SkinDialogProc);
        case ML_SKIN_DRAW_BORDERS: return reinterpret_cast<intptr_t>(&SkinBorders);
        case ML_SKIN_RESIZE_INIT: return reinterpret_cast<intptr_t>(&SkinResizeInit);
        case ML_SKIN_RESIZE: return reinterpret_cast<intptr_t>(&SkinResize);
        default: return 0;
      }
    case ML_IPC_SKIN_LISTVIEW:
      if (!theSkin.offered) return 0;
      theSkin.calls.push_back("skin " + std::to_string(wparam));
      return 55;
    case ML_IPC_UNSKIN_LISTVIEW:
      theSkin.calls.push_back("unskin " + std::to_string(wparam));
      return 1;
    case ML_IPC_ADDTREEITEM:
    case ML_IPC_SENDTOWINAMP:
      break;
    default:
      return 0;
  }
  Sent sent{lparam, {}, {}, {}};
  if (lparam == ML_IPC_ADDTREEITEM) {
    auto* item = reinterpret_cast<mlAddTreeItemStruct*>(wparam);
    sent.title = item->title;
    item->this_id = 77;
  } else {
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
    theSkin = Skin{};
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
  EXPECT_EQ(view.UpdateStatus({}), "2 files (1.50MB, 01:02:00).");  // the help link is no file
  EXPECT_EQ(view.UpdateStatus({2}), "0 files selected (0.00MB, 00:00:00).");
  EXPECT_EQ(view.UpdateStatus({0}), "1 file selected (1.00MB, 01:01:01).");
  EXPECT_EQ(view.UpdateStatus({0, 42}), "1 file selected (1.00MB, 01:01:01).");  // an index past the end
}

// An empty player's view holds only the line that says so: no file.
TEST_F(WinampPluginTest, AnEmptyPlayersStatusCountsNoFile) {
  CWinampMLDlg view;
  std::vector<compat::OwnedItemIdList> items;
  items.push_back(Item(ItemKind::ActionLine, KernelId(kActionNone), 0,
                       "Player is empty. Drag and drop your audio files here to transfer."));
  view.SetItems(std::move(items));
  EXPECT_EQ(view.UpdateStatus({}), "0 files (0.00MB, 00:00:00).");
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
  EXPECT_STREQ(view->Status(view), "2 files (1.50MB, 01:02:00).");
  EXPECT_NE(view->Command(view, 6008), 0);
  ASSERT_EQ(theSent.size(), 1u);
  EXPECT_EQ(theSent[0].enqueue, 1);
  view->Destroy(view);
}

}  // namespace

namespace {

// The view's window: the column table, the host's skin (colours, list skin, child resizing over the
// table, the sunken border, the message handler first) and the skin given back at the end; without a
// skin the default colours and nothing resized or drawn.
TEST_F(WinampPluginTest, ViewWindowColumnsSkinAndResizing) {
  theSkin.offered = true;
  auto dialog = std::make_unique<CWinampMLDlg>();
  View(*dialog);
  CWinampMLDlg* window = dialog.get();
  MlView* view = CreateMlView(std::move(dialog));
  ASSERT_TRUE(window->IsOpen());
  const char* expected[8][2] = {{"Name", "500 2"}, {"Type", "40 0"},   {"Size", "70 0"},  {"Length", "60 1"},
                                {"Bitrate", "70 1"}, {"Genre", "100 1"}, {"Year", "40 0"}, {"Comment", "200 1"}};
  for (int c = 0; c < 8; ++c) {
    const char* title = nullptr;
    int width = -1, format = -1;
    ASSERT_EQ(view->Column(view, c, &title, &width, &format), 1);
    EXPECT_STREQ(title, expected[c][0]);
    EXPECT_EQ(std::to_string(width) + " " + std::to_string(format), expected[c][1]) << title;
  }
  EXPECT_EQ(view->Column(view, 8, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(window->TextColour(), 0x00C0FFEEu);
  EXPECT_EQ(window->BackgroundColour(), 0x00102030u);
  EXPECT_EQ(window->SkinHandle(), 55);
  EXPECT_EQ(window->GetItemText(kWinampStatus), "2 files (1.50MB, 01:02:00).");
  const std::string table = " 1101:0011 6004:0101 6005:0101 6006:0101 6007:0101 6008:0101 6002:0101 6009:1010";
  view->Size(view, 0, 640, 480);
  view->Size(view, 1, 0, 0);  // minimised: nothing
  view->Paint(view);
  theSkin.answer = 9;
  EXPECT_EQ(view->Message(view, 0x0133, 0, 0), 9);
  view->Destroy(view);
  EXPECT_EQ(theSkin.calls, (std::vector<std::string>{"resize-init" + table, "skin 1101", "resize" + table,
                                                     "borders 1101 0", "message 307", "unskin 55"}));

  theSkin = Skin{};
  auto plain = std::make_unique<CWinampMLDlg>();
  View(*plain);
  window = plain.get();
  view = CreateMlView(std::move(plain));
  EXPECT_EQ(window->TextColour(), 0xFFFFFFu);
  EXPECT_EQ(window->BackgroundColour(), 0u);
  view->Size(view, 0, 640, 480);
  view->Paint(view);
  EXPECT_EQ(view->Message(view, 0x0133, 0, 0), 0);
  view->Destroy(view);
  EXPECT_TRUE(theSkin.calls.empty());
}

// Column widths: message-only folders show the Name column alone; JB_ViewFirstColumnWidth's low 16
// bits set the first column unless it is 0.
TEST_F(WinampPluginTest, FirstColumnWidths) {
  struct Case {
    bool messages;
    std::optional<uint32_t> setting;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {false, std::nullopt, {500, 40, 70, 60, 70, 100, 40, 200}},
      {false, 0x00010120u, {288, 40, 70, 60, 70, 100, 40, 200}},
      {false, 0u, {500, 40, 70, 60, 70, 100, 40, 200}},
      {true, std::nullopt, {500, 0, 0, 0, 0, 0, 0, 0}},
      {true, 90u, {90, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    DeleteRegistryValue("JB_ViewFirstColumnWidth");
    if (c.setting) WriteRegistryDword("JB_ViewFirstColumnWidth", *c.setting);
    CWinampMLDlg window;
    std::vector<compat::OwnedItemIdList> items;
    if (c.messages) items.push_back(Item(ItemKind::MessageLine, KernelId(0), 0, "No device", 0, {}));
    items.push_back(Track(5, "One", 10, 10));
    window.SetItems(std::move(items));
    ASSERT_TRUE(window.Create());
    std::vector<int> widths;
    for (int i = 0; i < 8; ++i) widths.push_back(window.ListView(kWinampList)->Column(i)->width);
    EXPECT_EQ(widths, c.widths) << c.messages << " " << c.setting.value_or(12345);
    window.OnDestroy();
  }
}

// A header click sorts by the clicked column with the view's comparison, the direction flipping at
// each click; the selections follow their items.
TEST_F(WinampPluginTest, HeaderClicksSortByTheColumnAndFlip) {
  CWinampMLDlg window;
  std::vector<compat::OwnedItemIdList> items;
  items.push_back(Track(5, "Bravo", 3 * 1048576, 10));
  items.push_back(Track(6, "Alpha", 1048576, 30));
  items.push_back(Track(7, "Charlie", 2 * 1048576, 20));
  window.SetItems(std::move(items));
  ASSERT_TRUE(window.Create());
  auto titles = [&] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < window.Count(); ++i) out.push_back(window.CellText(i, 2));
    return out;
  };
  window.ListClick(kWinampList, 0);  // "Bravo"
  std::vector<std::size_t> hostSelection{1};  // "Alpha"
  window.OnHeaderClick(2, &hostSelection);
  EXPECT_EQ(titles(), (std::vector<std::string>{"3.00 MB", "2.00 MB", "1.00 MB"}));
  EXPECT_EQ(hostSelection, std::vector<std::size_t>{2});
  EXPECT_EQ(window.ListView(kWinampList)->SelectedItems(), std::vector<int>{0});
  EXPECT_EQ(window.ListView(kWinampList)->ItemText(0, 3), "0:10");  // the rows show the new order
  window.ListColumnClick(kWinampList, 2);
  EXPECT_EQ(titles(), (std::vector<std::string>{"1.00 MB", "2.00 MB", "3.00 MB"}));
  EXPECT_EQ(window.ListView(kWinampList)->SelectedItems(), std::vector<int>{2});
  window.ListColumnClick(kWinampList, 3);  // Length, flipped again: longest first
  EXPECT_EQ(window.CellText(0, 3), "0:30");
  window.OnHeaderClick(9, nullptr);  // no such column: nothing
  EXPECT_EQ(window.CellText(0, 3), "0:30");
  window.OnDestroy();
}

// Icons come from the item's icon location and are kept by the list; an unreadable item has none.
// The Help button opens URL_Help; the list's clicks update the status line, and buttons and the right
// click's menu send the list's selection.
TEST_F(WinampPluginTest, IconsHelpMenuAndTheListsEvents) {
  CWinampMLDlg window;
  std::vector<compat::OwnedItemIdList> items;
  items.push_back(Track(5, "One", 1048576, 61));
  items.push_back(Track(6, "Two", 524288, 59, true));
  window.SetItems(std::move(items));
  ASSERT_TRUE(window.Create());
  EXPECT_EQ(window.IconOf(1), kLockedTrackPicture);
  EXPECT_EQ(window.ListView(kWinampList)->Item(1)->image, kLockedTrackPicture);
  EXPECT_GE(window.IconOf(0), 0);
  EXPECT_EQ(window.IconOf(2), -1);

  window.ListClick(kWinampList, 0);
  EXPECT_EQ(window.GetItemText(kWinampStatus), "1 file selected (1.00MB, 00:01:01).");
  window.Click(kWinampEnqueue);
  ASSERT_EQ(theSent.size(), 1u);
  EXPECT_EQ(theSent[0].titles, std::vector<std::string>{"One"});
  EXPECT_EQ(theSent[0].enqueue, 1);

  // The right click's menu plays the selection.
  compat::ScriptedMenuPicker picker;
  picker.Install();
  picker.Queue(kWinampPlay);
  window.ListRightClick(kWinampList, 0);
  compat::SetMenuPicker(nullptr);
  ASSERT_EQ(picker.Shown().size(), 1u);
  EXPECT_EQ(picker.Shown()[0].Lines(), (std::vector<std::string>{"Play in Winamp", "Enqueue in Winamp"}));
  ASSERT_EQ(theSent.size(), 2u);
  EXPECT_EQ(theSent[1].titles, std::vector<std::string>{"One"});
  EXPECT_EQ(theSent[1].enqueue, 0);

  auto opened = [&] {
    std::vector<std::string> out;
    for (const auto& call : ui_->Calls()) {
      if (call.kind == compat::ScriptedUiServices::Kind::kShellOpen) out.push_back(call.text);
    }
    return out;
  };
  DeleteRegistryValue("URL_Help");
  window.Click(kWinampHelp);
  EXPECT_TRUE(opened().empty());
  WriteRegistryString("URL_Help", "https://help.example.org/explorer");
  window.Click(kWinampHelp);
  EXPECT_EQ(opened(), std::vector<std::string>{"https://help.example.org/explorer"});
  window.OnDestroy();
}

}  // namespace
