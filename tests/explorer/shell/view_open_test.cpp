// Opening, dragging and reordering rows in the shell view against the Manager's test build: rows opened
// by kind, the track default action and its note override, drags out refused for folders that are not
// files, the reorder decisions and moves of a playlist and the Active Queue, and files dropped on a
// data-folder row of a data view.

#include <filesystem>

#include "compat/process/process.h"
#include "compat/shell/drag_drop.h"
#include "compat/shell/memory_data_object.h"
#include "compat/shell/global_memory.h"
#include "compat/win/focus.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "explorer/tools/utility/utility_dialog.h"
#include "tests/explorer/shell/view_harness.h"

namespace {

using shell_test::Lines;

const char* const kOpenPlayer = R"({
  "model": "Dovev", "device_id": "DEV-1", "total_capacity": 409600, "total_free": 204800,
  "capabilities": { "HasTrackDatabase": 1, "HasDataFiles": 1, "CanPlayOnDevice": 1, "HasPlaylists": 1,
                    "HasNotes": 1, "HasAudioTracks": 1 },
  "tracks": [
    { "id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1, "length": 200 },
    { "id": 6, "artist": "Ann", "album": "Second", "title": "Two", "genre": "Rock", "tracknum": 2, "length": 100 },
    { "id": 7, "artist": "bob", "album": "First", "title": "Three", "genre": "Pop", "tracknum": 3, "length": 65 } ],
  "data": [ { "name": "docs", "children": [ { "name": "a.txt", "size": 1500 } ] }, { "name": "top.bin", "size": 9 } ],
  "playlists": [ { "name": "Mix", "tracks": [ 7, 5, 6 ] } ],
  "queue": [ 5, 6, 7 ],
  "notes": [ { "name": "todo", "text": "x" } ],
  "launcher_suffix": "cbim"
})";

class ViewOpenTest : public shell_test::ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    Serve(Player());
    compat::ResetDragState();
  }
  virtual std::string Player() { return kOpenPlayer; }
  void TearDown() override {
    compat::ReleaseCapture();
    ViewFixture::TearDown();
  }

  // The list's window gets the mouse message at a row (its middle), in list co-ordinates.
  static void Mouse(CShellView* view, uint32_t message, uint32_t keys, int row) {
    compat::ListViewControl* list = view->List();
    const int y = list->Model().headerHeight + row * list->Model().rowHeight + list->Model().rowHeight / 2;
    compat::TheWindowSystem().SendMessage(list->Window(), message, keys, compat::PointParam(20, y),
                                          compat::WindowSystem::kInfinite);
  }
  static void DoubleClick(CShellView* view, int row) { Mouse(view, compat::kWmLButtonDblClk, compat::kMkLeftButton, row); }
  // A reorder as the user makes it: press on `from`, move onto `to`, release there.
  static void Reorder(CShellView* view, int from, int to) {
    Mouse(view, compat::kWmLButtonDown, compat::kMkLeftButton, from);
    Mouse(view, compat::kWmMouseMove, compat::kMkLeftButton, from);
    Mouse(view, compat::kWmMouseMove, compat::kMkLeftButton, to);
    Mouse(view, compat::kWmLButtonUp, 0, to);
  }
  Lines Boxes() const {
    Lines texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  static Lines Names(CShellView* view) { return Column(view, ColumnNamed(view, "Name")); }
  void SetAction(uint32_t value) { SetDword("Gen_TrackDefaultAction", value); }
};

TEST_F(ViewOpenTest, RowsOpenByKindAndTracksRunTheDefaultAction) {
  CShellView* artists = Show({"Artists"});
  DoubleClick(artists, RowNamed(artists, "Ann"));
  ASSERT_EQ(browser_->Browsed().size(), 1u);
  EXPECT_EQ(browser_->Browsed()[0].flags, compat::kSbspRelative);

  CShellView* tracks = Show({"Audio Tracks"});
  SetAction(1);  // play on the computer: streamed (the device has a track database), the server is off
  DoubleClick(tracks, 0);
  EXPECT_EQ(Boxes(), Lines{theEdition.ServerTitle + " must be enabled for Rushcast Mode.\nPlease re-enable it and then try again."});
  ui_->Clear();
  SetAction(3);  // queue on the device
  DoubleClick(tracks, RowNamed(tracks, "bob - First - 03 - Three"));
  CShellView* queue = Show({"Active Queue"});
  EXPECT_EQ(Names(queue).size(), 4u);
  EXPECT_EQ(Names(queue).back(), "bob - First - 03 - Three");

  // A utility row opens the device utility dialog.
  CShellView* utilities = Show({"Utilities"});
  ui_->Clear();
  std::string utility;
  compat::PushModalScript(kUtilityTemplate, [&](compat::Dialog& dialog) { utility = dialog.Caption(); });
  DoubleClick(utilities, 0);
  EXPECT_EQ(utility, "Remove Empty Playlists");  // the one utility of a device without a library database
  EXPECT_TRUE(Boxes().empty());

  // A note opens its properties whatever the setting: nothing is queued.
  CShellView* notes = Show({"Notes"});
  ui_->Clear();
  DoubleClick(notes, RowNamed(notes, "todo"));
  EXPECT_EQ(Names(Show({"Active Queue"})).size(), 4u);
}

TEST_F(ViewOpenTest, DragsOutStartOnlyFromRowsThatAreItems) {
  CShellView* root = Show({});
  root->List()->Click(RowNamed(root, "Artists"));
  Mouse(root, compat::kWmLButtonDown, compat::kMkLeftButton, RowNamed(root, "Artists"));
  Mouse(root, compat::kWmMouseMove, compat::kMkLeftButton, RowNamed(root, "Artists"));
  EXPECT_TRUE(compat::DragLog().empty());  // a category is no item to drag

  CShellView* tracks = Show({"Audio Tracks"});
  Mouse(tracks, compat::kWmLButtonDown, compat::kMkLeftButton, 0);
  Mouse(tracks, compat::kWmMouseMove, compat::kMkLeftButton, 0);
  const Lines log = compat::DragLog();
  ASSERT_FALSE(log.empty());  // the drag ran (no script: cancelled at once)
  EXPECT_EQ(compat::GetCapture(), compat::kNoWindow);
}

TEST_F(ViewOpenTest, PlaylistAndQueueRowsAreReorderedOrTheUserIsTold) {
  CShellView* mix = Show({"Playlists", "Mix"});
  const auto names = [&] { return Names(mix); };
  EXPECT_EQ(names(), (Lines{"bob - First - 03 - Three", "Ann - First - 01 - One", "Ann - Second - 02 - Two"}));
  Reorder(mix, 0, 1);  // onto the row right after it
  EXPECT_EQ(Boxes(), Lines{"Item was not moved."});
  Reorder(mix, 0, 0);  // onto itself
  Reorder(mix, 0, 7);  // below the last row
  EXPECT_EQ(Boxes(), (Lines{"Item was not moved.", "Item was not moved.", "You cannot drag past the last item in the list."}));
  ui_->Clear();
  // While the drag lasts the hovered row carries the blue insertion line along its top, and no other does.
  const auto lines = [&] {
    std::vector<uint32_t> colours;
    for (int row = 0; row < 3; ++row) colours.push_back(mix->List()->PaintRow(row).topLine);
    return colours;
  };
  Mouse(mix, compat::kWmLButtonDown, compat::kMkLeftButton, 2);
  Mouse(mix, compat::kWmMouseMove, compat::kMkLeftButton, 2);
  Mouse(mix, compat::kWmMouseMove, compat::kMkLeftButton, 0);
  EXPECT_EQ(lines(), (std::vector<uint32_t>{compat::Rgb(0, 0, 255), compat::kClrDefault, compat::kClrDefault}));
  Mouse(mix, compat::kWmLButtonUp, 0, 0);
  EXPECT_EQ(lines(), std::vector<uint32_t>(3, compat::kClrDefault));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(names(), (Lines{"Ann - Second - 02 - Two", "bob - First - 03 - Three", "Ann - First - 01 - One"}));
  Reorder(mix, 0, 2);  // before the last row
  EXPECT_EQ(names(), (Lines{"bob - First - 03 - Three", "Ann - Second - 02 - Two", "Ann - First - 01 - One"}));

  CShellView* queue = Show({"Active Queue"});
  queue->List()->Click(0);
  queue->List()->Click(1, true);
  Mouse(queue, compat::kWmMouseMove, compat::kMkLeftButton, 1);  // no press on a row yet: nothing
  ui_->Clear();
  queue->OnBeginDrag();
  EXPECT_EQ(Boxes(), Lines{"You can only reorder one track at a time."});
  EXPECT_EQ(compat::GetCapture(), compat::kNoWindow);
  Reorder(queue, 2, 0);
  EXPECT_EQ(Names(queue), (Lines{"bob - First - 03 - Three", "Ann - First - 01 - One", "Ann - Second - 02 - Two"}));
  // Escape ends a reorder without a move.
  Mouse(queue, compat::kWmLButtonDown, compat::kMkLeftButton, 0);
  Mouse(queue, compat::kWmMouseMove, compat::kMkLeftButton, 0);
  EXPECT_EQ(compat::GetCapture(), queue->ViewWindow());
  compat::TheWindowSystem().SendMessage(queue->ViewWindow(), compat::kWmKeyDown, compat::kVkEscape, 0,
                                        compat::WindowSystem::kInfinite);
  EXPECT_EQ(compat::GetCapture(), compat::kNoWindow);
  EXPECT_EQ(queue->List()->Model().ItemState(0, compat::kItemDropHilited), 0u);
}

TEST_F(ViewOpenTest, FilesDroppedOnADataFolderRowGoToTheDataHandOff) {
  std::filesystem::create_directories(root_ / "install");
  store_->Write(edition_.RegistryRoot, "", compat::SettingValue::MakeText((root_ / "install").string()));
  CShellView* data = Show({"Data Files"});
  compat::IDropTarget* target = compat::RegisteredDropTarget(data->List()->Window());
  ASSERT_NE(target, nullptr);
  compat::IDataObject* files = compat::CreateMemoryDataObject({{compat::kCfHDrop, compat::MakeDropFiles({"/home/u/n.txt"})}});
  const int row = RowNamed(data, "docs");
  const compat::Point point{20, data->List()->Model().headerHeight + row * data->List()->Model().rowHeight + 2};
  uint32_t effect = compat::kDropEffectCopy;
  target->DragEnter(files, compat::kMkLButton, point, &effect);
  target->DragOver(compat::kMkLButton, point, &effect);
  EXPECT_EQ(data->List()->Model().ItemState(row, compat::kItemDropHilited), compat::kItemDropHilited);
  target->Drop(files, 0, point, &effect);
  EXPECT_EQ(effect, compat::kDropEffectCopy);
  EXPECT_EQ(data->List()->Model().ItemState(row, compat::kItemDropHilited), 0u);
  files->Release();
  target->Release();
  std::string list;
  for (const auto& call : ui_->Calls()) {
    if (call.kind == compat::ScriptedUiServices::Kind::kShellOpen) list = compat::SplitParameters(call.caption).at(0);
  }
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(std::filesystem::path(list).filename(), "_txdat.dat");
  const std::string text = manager_test::ReadText(list);
  const std::string word = text.substr(0, text.find("\r\n"));
  EXPECT_EQ(word.find_first_not_of("0123456789"), std::string::npos) << text;
  EXPECT_EQ(text.substr(word.size()), "\r\n/home/u/n.txt\r\n");
}

// The root's notice line names a path: a folder or document opens, anything else (a program) is shown.
class NoticeTest : public ViewOpenTest {
 protected:
  std::string Player() override {
    notice_ = (root_ / "notice").string();
    std::string player = kOpenPlayer;
    player.insert(player.rfind('}'), ", \"data_files_notice\": \"" + notice_ + "\"");
    return player;
  }
  std::string notice_;
};

TEST_F(NoticeTest, ANoticeOpensOnlyAFolderOrADocument) {
  manager_test::WriteText(notice_, "#!/bin/sh\n");
  std::filesystem::permissions(notice_, std::filesystem::perms::owner_all);
  CShellView* root = Show({});
  const auto opened = [&] {
    Lines files;
    for (const auto& call : ui_->Calls()) {
      if (call.kind == compat::ScriptedUiServices::Kind::kShellOpen) files.push_back(call.text);
    }
    return files;
  };
  int line = -1;
  for (int r = 0; r < root->List()->Model().ItemCount(); ++r) {
    if (CPidlLast(root->RowItem(r)).Kind() == ItemKind::ActionLine) line = r;
  }
  ASSERT_GE(line, 0);
  DoubleClick(root, line);
  EXPECT_EQ(Boxes(), Lines{notice_});  // a program is never started from a notice
  EXPECT_TRUE(opened().empty());
  std::filesystem::remove(notice_);
  std::filesystem::create_directories(notice_);
  ui_->Clear();
  DoubleClick(root, line);
  EXPECT_EQ(opened(), Lines{notice_});
  EXPECT_TRUE(Boxes().empty());
}

// A folder of the computer as the shell's drop target: a drop copies the files the data object offers.
class ComputerFolder : public compat::ComObject<compat::IDropTarget> {
 public:
  explicit ComputerFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  compat::HRESULT DragEnter(compat::IDataObject*, uint32_t, compat::Point, uint32_t* effect) override {
    *effect &= compat::kDropEffectCopy;
    return compat::kSOk;
  }
  compat::HRESULT DragOver(uint32_t, compat::Point, uint32_t* effect) override {
    *effect &= compat::kDropEffectCopy;
    return compat::kSOk;
  }
  compat::HRESULT DragLeave() override { return compat::kSOk; }
  compat::HRESULT Drop(compat::IDataObject* data, uint32_t, compat::Point, uint32_t* effect) override {
    compat::FormatEtc asked;
    asked.Format = compat::kCfHDrop;
    compat::StgMedium medium;
    if (data->GetData(&asked, &medium) != compat::kSOk) {
      *effect = compat::kDropEffectNone;
      return compat::kSOk;
    }
    Offered = compat::ReadDropFiles(compat::GlobalBytes(medium.Global)).value_or(Lines{});
    compat::ReleaseStgMedium(&medium);
    for (const std::string& path : Offered) {
      std::filesystem::copy(path, folder_ / std::filesystem::path(path).filename(),
                            std::filesystem::copy_options::recursive);
    }
    return compat::kSOk;
  }
  Lines Offered;

 protected:
  void* Find(const compat::Guid& iid) override {
    if (iid == compat::kIidIUnknown || iid == compat::kIidIDropTarget) return static_cast<compat::IDropTarget*>(this);
    return nullptr;
  }

 private:
  std::filesystem::path folder_;
};

class DragOutTest : public ViewOpenTest {
 protected:
  std::string Player() override {
    return R"({ "model": "Dovev", "launcher_suffix": "cbim",
      "capabilities": { "HasTrackDatabase": 1, "HasPlaylists": 1, "HasAudioTracks": 1, "CanCopyToComputer": 1 },
      "tracks": [
        { "id": 5, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1, "codec": "mp3", "content": "one" },
        { "id": 6, "artist": "Ann", "album": "First", "title": "Two", "tracknum": 2, "codec": "mp3", "content": "two" } ]
    })";
  }
};

TEST_F(DragOutTest, TracksDraggedToAFolderOfTheComputerAreCopiedThere) {
  const std::filesystem::path desk = root_ / "desk";
  std::filesystem::create_directories(desk);
  compat::WindowSystem& windows = compat::TheWindowSystem();
  windows.RegisterClass("ComputerFolder", {});
  const compat::Hwnd window = windows.CreateWindow("ComputerFolder", compat::kNoWindow);
  auto* folder = new ComputerFolder(desk);
  ASSERT_EQ(compat::RegisterDragDrop(window, folder), compat::kSOk);

  CShellView* tracks = Show({"Audio Tracks"});
  tracks->List()->Click(RowNamed(tracks, "Ann - First - 01 - One"));
  tracks->List()->Click(RowNamed(tracks, "Ann - First - 02 - Two"), true);
  using Step = compat::DragStep;
  compat::QueueDragScript({Step{Step::Action::kMove, window}, Step{Step::Action::kRelease}});
  tracks->OnBeginDrag();
  compat::RevokeDragDrop(window);
  // The copies are made in the working folder, then offered to the folder of the computer.
  const std::string tx2pc = GetTempFolder("tx2pc");
  EXPECT_EQ(folder->Offered, (Lines{tx2pc + "Ann - First - 01 - One.mp3", tx2pc + "Ann - First - 02 - Two.mp3"}));
  EXPECT_EQ(manager_test::ReadText(desk / "Ann - First - 01 - One.mp3"), "one");
  EXPECT_EQ(manager_test::ReadText(desk / "Ann - First - 02 - Two.mp3"), "two");
  folder->Release();
}

}  // namespace
