// The shell view's parts on an in-memory device in this process: the frame's buttons for each set of
// capabilities, the column set of each folder kind, device and edition, and the formats of the texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/shell/host_browser.h"
#include "compat/win/fake_window_system.h"
#include "core/util/explorer_refresh.h"
#include "core/util/locale_format.h"
#include "namespace_harness.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/item_texts.h"
#include "explorer/shell/view/list_columns.h"
#include "explorer/shell/view/shell_view.h"
#include "testsupport/memory_device.h"

namespace {

// Swaps an in-memory device in for the namespace's real one, then checks what folders, views and
// text helpers make of it. The first two tests walk a table: each row loads a device fixture, sets
// the edition, builds a fresh view or column set and compares its result with the text expected.
// The device belongs to the fixture and is new for each test, but theEdition and the locale
// formatter are global, so a test that changes them sets them again before it ends. The last two
// tests call the text functions directly.
class ViewPartsTest : public shell_test::NamespaceTest {
 protected:
  MemoryDevice memory_;
  ScopedNamespaceDevice scoped_memory_{memory_};
};

// The frame's buttons a view adds: commands, "-" for separators.
std::string Buttons(const compat::HostBrowser& browser) {
  // An empty line means this is the first button, so no space goes in front. Commands 2605 and
  // 2612 followed by a separator give "2605 2612 -".
  std::string line;
  for (const compat::ToolbarButton& b : browser.Buttons().Buttons()) {
    line += (line.empty() ? "" : " ") + (b.style == compat::kButtonStyleSeparator ? std::string("-") : std::to_string(b.command));
  }
  return line;
}

// The first row is the plain device and the others add one capability to it. Capability 4010
// appears twice: command 2611 shows in edition kind 2 but not in kind 0, while 2615 and 2616 show
// in both.
TEST_F(ViewPartsTest, FrameButtonsFollowTheDeviceCapabilities) {
  // Declared before its scope object, so the fake windows outlive the scope that refers to them.
  compat::FakeWindowSystem windows;
  compat::ScopedWindowSystem scoped(windows);
  struct Case {
    std::vector<int32_t> capabilities;
    int32_t editionKind;
    std::string buttons;
  };
  const Case cases[] = {
      {{}, 2, "2605 2612 - 2610 - 2614"},
      {{4010}, 2, "2605 2612 - 2611 2610 - 2614 2615 2616"},
      {{4010}, 0, "2605 2612 - 2610 - 2614 2615 2616"},
      {{3010}, 2, "2605 2612 - 2613 2610 - 2614"},
      {{9010}, 2, "2605 2612 - 2610 - 2600 2601 2604 2603 2602 - 2606 2607 - 2614 2618"},
      {{8010}, 2, "2605 2612 - 2610 - 2614 2617"},
  };
  for (const Case& c : cases) {
    // Rows must not build on each other: if 4010 were still set in the 3010 row, 2615 and 2616
    // would turn up there.
    memory_.LoadJson("{}");
    for (int32_t code : c.capabilities) memory_.SetCapability(code, 1);
    // The capabilities and the edition are in place before the view exists, so it makes no
    // difference when the view looks at them.
    theEdition.Kind = c.editionKind;
    auto* folder = new CShellFolder(nullptr, nullptr);
    auto* view = new CShellView(folder, nullptr);
    // Drops the test's own reference. The view is shown after this, so it has to hold the folder
    // itself.
    folder->Release();
    auto* browser = new compat::HostBrowser(kExplorerFrameClass);
    EXPECT_EQ(browser->ShowView(view), compat::kSOk);
    EXPECT_EQ(Buttons(*browser), c.buttons) << c.capabilities.size() << " " << c.editionKind;
    // The view leaves the browser while both are still alive; only then are the test's references
    // given up.
    browser->CloseView();
    view->Release();
    browser->Release();
  }
  // theEdition outlives the test, so it is set up from a path again instead of keeping the last
  // row's Kind.
  theEdition.InitFromPath("/usr/lib/ferrow/pemmetcb.so");
}

// Name and value are checked apart because they follow different inputs. The set name changes with
// the fixture, family and edition, while the value name follows only the folder: playlist 33 uses
// the "Segment family 8" set in family 8 but keeps Vc_410233.
TEST_F(ViewPartsTest, ColumnSetOfEachFolderKindDeviceAndEdition) {
  struct Case {
    ItemKind kind;
    int32_t sub;
    std::string fixture;
    int32_t family;
    int32_t editionKind;
    std::string set;
    std::string value;
  };
  // The sub id is appended to the value name as digits, not added: 33 after 4102 gives 410233. For
  // track list 1, edition kinds 7 and 9 share "Tracks C", 8 has "Tracks D", and the launcher
  // suffix m2 turns the "Tracks A" of kind 2 into "Tracks E".
  const Case cases[] = {
      {ItemKind::SegmentFolder, 7, "{}", 9, 2, "Segment basic", "Vc_40987"},
      {ItemKind::SegmentFolder, 7, R"({"flag3170": 1})", 9, 2, "Segment", "Vc_40987"},
      {ItemKind::SegmentFolder, 7, R"({"flag3170": 1})", 8, 2, "Segment family 8", "Vc_40987"},
      {ItemKind::FmTunerFolder, 0, "{}", 9, 2, "FM presets", "Vc_40990"},
      {ItemKind::TrackListFolder, 4, "{}", 9, 2, "Queue", "Vc_41004"},
      {ItemKind::TrackListFolder, 9, "{}", 9, 2, "Playlist index", "Vc_41009"},
      {ItemKind::TrackListFolder, 1, "{}", 9, 2, "Tracks A", "Vc_41001"},
      {ItemKind::TrackListFolder, 1, R"({"launcher_suffix": "m2"})", 9, 2, "Tracks E", "Vc_41001"},
      {ItemKind::TrackListFolder, 5, "{}", 9, 4, "Tracks B", "Vc_41005"},
      {ItemKind::TrackListFolder, 1, "{}", 9, 7, "Tracks C", "Vc_41001"},
      {ItemKind::TrackListFolder, 1, "{}", 9, 9, "Tracks C", "Vc_41001"},
      {ItemKind::TrackListFolder, 1, "{}", 9, 8, "Tracks D", "Vc_41001"},
      {ItemKind::CategoryFolder, 2, "{}", 9, 2, "Category", "Vc_41012"},
      {ItemKind::PlaylistFolder, 33, "{}", 9, 2, "Playlist", "Vc_410233"},
      {ItemKind::PlaylistFolder, 33, "{}", 8, 2, "Segment family 8", "Vc_410233"},
      {ItemKind::DeviceInfoFolder, 0, "{}", 9, 2, "Device information", "Vc_41040"},
      {ItemKind::DataFolder, 12, "{}", 9, 2, "Data files", "Vc_410512"},
      {ItemKind::NotesFolder, 3, "{}", 9, 2, "Notes", "Vc_41123"},
      {ItemKind::ContactsFolder, 3, "{}", 9, 2, "Contacts", "Vc_41133"},
      {ItemKind::UtilitiesFolder, 0, "{}", 9, 2, "Utilities", "Vc_41140"},
      {ItemKind::Contact, 4, "{}", 9, 2, "Contact fields", "Vc_82134"},
      {ItemKind::Note, 4, "{}", 9, 2, "Default", "Vc_82124"},
  };
  for (const Case& c : cases) {
    memory_.LoadJson(c.fixture);
    // Set after the fixture is loaded, so the row's family is the one in force.
    memory_.FamilyCode = c.family;
    theEdition.Kind = c.editionKind;
    const compat::OwnedItemIdList folder = Item(c.kind, KernelId(c.sub), 0, "folder");
    ListColumnSet columns;
    columns.Init(folder.Get(), nullptr);
    EXPECT_EQ(std::string(columns.Set().Name), c.set) << c.value;
    EXPECT_EQ(columns.ValueName(), c.value);
  }
  // A null folder stands for the root.
  ListColumnSet root;
  root.Init(nullptr, nullptr);
  EXPECT_EQ(std::string(root.Set().Name), "Root");
  EXPECT_EQ(root.ValueName(), "Vc_00");
  EXPECT_EQ(root.HeaderText(4), "Total Space");
  // Index 5 gives an empty header and index -1 gives column id 0; neither is an error.
  EXPECT_EQ(root.HeaderText(5), "");
  EXPECT_EQ(root.ColumnIdAt(-1), 0);
  compat::Menu menu;
  root.AppendColumnMenuItems(menu);  // no flags: nothing offered
  EXPECT_EQ(menu.Count(), 0);
  // The five track sets: 20 or 23 columns with their own defaults.
  EXPECT_EQ(ColumnSetNamed("Tracks A").Columns.size(), 20u);
  EXPECT_EQ(ColumnSetNamed("Tracks B").Columns[15].Flag, 1);
  EXPECT_EQ(ColumnSetNamed("Tracks E").Columns.size(), 23u);
  EXPECT_EQ(ColumnSetNamed("Tracks E").Columns[12].Flag, 0);
  memory_.FamilyCode = 0;
  theEdition.InitFromPath("/usr/lib/ferrow/pemmetcb.so");
}

TEST_F(ViewPartsTest, TextFormats) {
  // Up to three decimals, with trailing zeros dropped: 22050 gives 22.05 and 48000 gives 48. Zero
  // and negative rates give no text.
  const std::pair<int32_t, std::string> rates[] = {{44100, "44.1 kHz"}, {48000, "48 kHz"}, {22050, "22.05 kHz"},
                                                   {11025, "11.025 kHz"}, {8000, "8 kHz"}, {999, "0.999 kHz"},
                                                   {0, ""}, {-44100, ""}};
  for (const auto& [rate, text] : rates) EXPECT_EQ(SampleRateText(rate), text) << rate;
  // Seconds from the start of 1970 on a 12-hour clock. A negative value counts backwards, so -1
  // falls in the last minute of 1969.
  EXPECT_EQ(TrackDateText(0), "01/01/1970 12:00 AM");
  EXPECT_EQ(TrackDateText(-1), "12/31/1969 11:59 PM");
  // Minutes are not split into hours here: 3725 = 62 * 60 + 5. The summaries below write the same
  // length as 01:02:05.
  EXPECT_EQ(LengthText(3725), "62:05");
  // A bit rate of 1 marks a variable rate and is not shown as a number.
  EXPECT_EQ(BitrateText(1), "VBR");
  EXPECT_EQ(BitrateText(320), "320 Kbps");
  // Fixes the digit grouping, so "5,120" does not depend on the machine's locale.
  SetLocaleFormatter(std::make_shared<FallbackLocaleFormatter>());
  // Sizes come in KB and are cut to whole MB: 1023 KB is 0 MB, and 5 * 1024 * 1024 KB is 5,120 MB.
  EXPECT_EQ(FilesSummaryText(1, 1023, 5 * 1024 * 1024), "1 file (0 MB). 5,120 MB free.");
  EXPECT_EQ(FilesLengthSummaryText(1, 2048, 3725, 1024), "1 file (2 MB, 01:02:05). 1 MB free.");
  EXPECT_EQ(FilesLengthSummaryText(1200, 0, 0, 0), "1,200 files (0 MB, 00:00:00). 0 MB free.");
  EXPECT_EQ(SelectionSummaryText(1, 4096), "1 file selected (4 MB).");
  EXPECT_EQ(SelectionLengthSummaryText(2, 0, 61), "2 files selected (0 MB, 00:01:01).");
  EXPECT_EQ(NowPlayingText(75, 200, "One"), "Playing (1:15/3:20)  One");
  SetLocaleFormatter(nullptr);
}

TEST_F(ViewPartsTest, TracksOfAMemoryPlayerAndDataFilesAndQueueStates) {
  SetLocaleFormatter(std::make_shared<FallbackLocaleFormatter>());
  memory_.LoadJson(R"({"capabilities": {"HasMemorySegments": 1},
                       "tracks": [{"id": 5, "title": "One", "codec": "wma", "length": 61, "bitrate": 1}]})");
  _AUDIODATA track;
  track.Length = 61;
  track.Bitrate = 1;
  const auto one = Make(ItemKind::Track, KernelId(5), 3, "One", 0, {}, &track);
  std::vector<std::string> texts;
  for (int id = 1; id <= 6; ++id) texts.push_back(ItemColumnText(one.item, id, false));
  // Column 1 is the 3 passed to Make, 61 seconds read 1:01 and bit rate 1 reads VBR. The size
  // stays at 0 KB, unlike the data file's below.
  EXPECT_EQ(texts, (std::vector<std::string>{"3", "0 KB", "1:01", "VBR", "One.wma", ""}));
  const auto file = Make(ItemKind::DataFile, KernelId(9), 4, "a.txt");
  EXPECT_EQ(ItemColumnText(file.item, 1, false), "4");
  EXPECT_EQ(ItemColumnText(file.item, 2, false), "1 KB");  // at least 1 KB
  EXPECT_EQ(ItemColumnText(file.item, 3, false), "");
  // The sign tells where the entry lies relative to the current track; a value outside -1 to 1
  // gives an empty text.
  const std::pair<int32_t, std::string> states[] = {{-1, "Already played."}, {0, "Current track."},
                                                    {1, "Not yet played."}, {2, ""}};
  for (const auto& [state, text] : states) {
    const auto entry = Make(ItemKind::QueueEntry, KernelId(5), 6, "One", state);
    EXPECT_EQ(ItemColumnText(entry.item, 2, false), text);
    // Queue positions count from zero and are shown from one, so 6 reads 7. The preset below shows
    // its number unchanged.
    EXPECT_EQ(ItemColumnText(entry.item, 1, false), "7");
  }
  const auto preset = Make(ItemKind::FmPreset, KernelId(3), 2, "101.70 MHz");
  EXPECT_EQ(ItemColumnText(preset.item, 1, false), "2");
  const auto line = Make(ItemKind::MessageLine, KernelId(), 1, "text");
  // A message line is made with number 1 but shows none.
  EXPECT_EQ(ItemColumnText(line.item, 1, false), "");
  SetLocaleFormatter(nullptr);
}

}  // namespace
