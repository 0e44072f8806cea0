// The random fill dialog over the in-memory device's segments and real files: fitting dropped files,
// unchecking segments, deleting and dragging rows, picking at random with a fixed seed, saving the
// list as .m3u, and files that vanish.
#include "explorer/tools/lottrel/lottrel_dialog.h"

#include <gtest/gtest.h>

#include "compat/ui/ui_services.h"
#include "explorer/session/namespace_device.h"
#include "tests/explorer/explorer_world.h"
#include "testsupport/memory_device.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;

// Segments come from the in-memory device, but the tracks are real files, because the dialog takes
// their sizes from disk and notices when one is gone.
class LottrelDialogTest : public ::testing::Test {
 protected:
  // Segment sizes are in kilobytes: 10240 free is shown as 10.00 MB.
  LottrelDialogTest() : ui_(std::make_shared<compat::ScriptedUiServices>()), scopedUi_(ui_), scopedDevice_(device_) {
    device_.LoadJson(R"({ "segments": [ { "name": "Internal Memory", "capacity": 20480, "free": 10240 },
                                        { "name": "Card", "capacity": 51200, "free": 51200 } ] })");
    music_ = world_.Root() / "music";
    fs::create_directories(music_);
  }

  // Returns the full path in the same form in which the dialog lists it, so tests can compare it
  // with Tracks() directly.
  std::string Make(const std::string& name, std::size_t bytes) {
    const fs::path path = music_ / name;
    World::Write(path, std::string(bytes, 'x'));
    return path.string();
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& call : ui_->MessageBoxes()) texts.push_back(call.text);
    return texts;
  }
  // Rows are read top to bottom, so the result follows the list order. The dialog must have been
  // created first.
  std::vector<std::string> Column(LottrelDialog& dialog, int column) {
    std::vector<std::string> texts;
    compat::ListViewModel& list = *dialog.ListView(kLottrelTrackList);
    for (int i = 0; i < list.ItemCount(); ++i) texts.push_back(list.ItemText(i, column));
    return texts;
  }

  World world_;
  MemoryDevice device_;
  // Members are built in declaration order, so the device and the UI services must stand before
  // the scoped holders that receive them; they are then also destroyed after those holders.
  std::shared_ptr<compat::ScriptedUiServices> ui_;
  compat::ScopedUiServices scopedUi_;
  ScopedNamespaceDevice scopedDevice_;
  fs::path music_;
};

TEST_F(LottrelDialogTest, DroppedFilesFitSegmentsInListOrder) {
  const std::string a = Make("a.mp3", 8 << 20), b = Make("b.mp3", 4 << 20), c = Make("c.mp3", 1 << 20);
  LottrelDialog dialog(compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  compat::ListViewModel& segments = *dialog.ListView(kLottrelSegmentList);
  ASSERT_EQ(segments.ItemCount(), 2);
  EXPECT_EQ(segments.ItemText(0, 0), "Internal Memory");
  EXPECT_EQ(segments.ItemText(0, 1), "10.00 MB");
  EXPECT_TRUE(segments.Checked(1));
  dialog.DropFiles({a, b, c});
  EXPECT_EQ(dialog.Tracks(), (std::vector<std::string>{a, b, c}));
  // a takes 8 of the 10 MB in segment 0. b needs 4 and only 2 are left, so the fit moves to
  // segment 1 and stays there: c would fit into those 2 MB but follows b.
  EXPECT_EQ(dialog.Assignment(), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
  // The position of a track within its own segment, so the count starts again at b, the first
  // track in segment 1.
  EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{"1", "1", "2"}));
  EXPECT_EQ(Column(dialog, 2), (std::vector<std::string>{"8.00 MB", "4.00 MB", "1.00 MB"}));
  EXPECT_EQ(segments.ItemText(0, 1), "2.00 MB");
  // 51200 KB is 50 MB, less 4 for b and 1 for c.
  EXPECT_EQ(segments.ItemText(1, 1), "45.00 MB");
  EXPECT_EQ(dialog.GetItemText(kLottrelSummary), "3 tracks.  13.00 MB.");
  // Unchecking both segments leaves no room: every file is dropped and counted.
  dialog.ListToggleCheck(kLottrelSegmentList, 1);
  // With segment 0 alone, a still fits and the other two leave the list itself, not just the
  // assignment. That is why the next message counts 1 file and not 3.
  EXPECT_EQ(dialog.Assignment(), (std::vector<int>{0}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"2 files would not fit."});
  dialog.ListToggleCheck(kLottrelSegmentList, 0);
  EXPECT_TRUE(dialog.Tracks().empty());
  EXPECT_EQ(Messages().back(), "1 files would not fit.");
  EXPECT_EQ(dialog.GetItemText(kLottrelSummary), "0 tracks.  0.00 MB.");
}

TEST_F(LottrelDialogTest, DeleteDragSortAndSave) {
  const std::string a = Make("a.mp3", 1000), b = Make("B.mp3", 2000), c = Make("c.mp3", 3000);
  LottrelDialog dialog(compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  // Dropped one by one to get an unsorted list. Files dropped together are put in name order, as
  // SavedListHasOneLinePerFile shows.
  dialog.DropFiles({c});
  dialog.DropFiles({a});
  dialog.DropFiles({b});
  ASSERT_EQ(dialog.Tracks(), (std::vector<std::string>{c, a, b}));
  compat::ListViewModel& list = *dialog.ListView(kLottrelTrackList);
  // Drag the last row onto the first.
  list.SetItemState(2, compat::kItemSelected, compat::kItemSelected);
  dialog.ListBeginDrag(kLottrelTrackList, 2);
  dialog.ListDragOver(kLottrelTrackList, 0);
  // The highlight marks the row under the pointer while the drag is still going on.
  EXPECT_EQ(list.ItemState(0, compat::kItemDropHilited), compat::kItemDropHilited);
  dialog.ListDrop(kLottrelTrackList, 0);
  EXPECT_EQ(dialog.Tracks(), (std::vector<std::string>{b, c, a}));
  // Onto the row below: not moved.
  list.SetItemState(0, compat::kItemSelected, compat::kItemSelected);
  dialog.ListBeginDrag(kLottrelTrackList, 0);
  // A dropped row goes in front of its target, and row 0 is already in front of row 1, so there is
  // nothing to move.
  dialog.ListDrop(kLottrelTrackList, 1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Item was not moved."});
  // A refused drop must clear the highlight too.
  EXPECT_EQ(list.ItemState(1, compat::kItemDropHilited), 0u);
  dialog.Click(kLottrelSort);
  // The sort ignores case. By byte value "B.mp3" would come before "a.mp3".
  EXPECT_EQ(dialog.Tracks(), (std::vector<std::string>{a, b, c}));
  list.SetItemState(0, compat::kItemSelected, compat::kItemSelected);
  list.SetItemState(2, compat::kItemSelected, compat::kItemSelected);
  // The drag is refused at its start and leaves the selection as it was, so Delete then removes
  // both rows 0 and 2.
  dialog.ListBeginDrag(kLottrelTrackList, 0);
  EXPECT_EQ(Messages().back(), "You can only reorder one track at a time.");
  dialog.ListKeyDown(kLottrelTrackList, compat::kVkDelete);
  EXPECT_EQ(dialog.Tracks(), std::vector<std::string>{b});
  const fs::path saved = world_.Root() / "mix.m3u";
  // The answer has to be queued before the click, because the file prompt is answered while Click
  // runs.
  ui_->QueueFile(saved.string());
  dialog.Click(kLottrelSavePlaylist);
  EXPECT_EQ(World::Read(saved), "#EXTM3U\r\n" + b + "\r\n");
  EXPECT_EQ(ui_->Calls().back().text, "Save as Playlist...");
}

TEST_F(LottrelDialogTest, PickTracksAndLoadPlaylist) {
  LottrelDialog dialog(compat::kNoWindow);
  // A fixed seed makes the draw repeatable; it has to be in place before tracks are picked.
  dialog.SetSeed([] { return 7u; });
  ASSERT_TRUE(dialog.Create());
  dialog.Click(kLottrelPickTracks);
  EXPECT_EQ(Messages(), std::vector<std::string>{"You have not yet set a folder for random selection."});
  std::vector<std::string> files;
  // Three-digit numbers make name order the same as creation order, so index 0 of the candidates
  // is files[0]. Thirty small files fit into the first segment with ease, so none is dropped for
  // lack of room.
  for (int i = 0; i < 30; ++i) files.push_back(Make("t" + std::to_string(100 + i) + ".mp3", 4096));
  // Lies in the same folder but is not a track, so the pick must still come to 30.
  World::Write(music_ / "notes.txt", "text");
  ui_->QueueFolder(music_.string());
  dialog.Click(kLottrelSetRandomFolder);
  EXPECT_EQ(dialog.GetItemText(kLottrelRandomFolder), music_.string());
  dialog.Click(kLottrelPickTracks);
  EXPECT_EQ(dialog.Tracks().size(), 30u);
  EXPECT_EQ(dialog.Tracks().front(), files.front());  // seed 7 draws index 0 first
  // No file is missing or picked twice. This form of is_permutation takes no end for the second
  // range and relies on the equal sizes checked above.
  EXPECT_TRUE(std::is_permutation(dialog.Tracks().begin(), dialog.Tracks().end(), files.begin()));
  dialog.Click(kLottrelClear);
  EXPECT_TRUE(dialog.Tracks().empty());
  // A playlist keeps its order.
  world_.SetText("Lrl_PlaylistPath", world_.Root().string());
  const fs::path playlist = world_.Root() / "p.m3u";
  // Entry 5 stands before entry 2, so sorting on load would show. Plain LF line ends are accepted
  // as well as the CRLF that saving writes.
  World::Write(playlist, "#EXTM3U\n" + files[5] + "\n" + files[2] + "\n");
  ui_->QueueFile(playlist.string());
  dialog.Click(kLottrelLoadPlaylist);
  EXPECT_EQ(dialog.Tracks(), (std::vector<std::string>{files[5], files[2]}));
  // A listed file that vanished is removed and reported at the next refresh.
  fs::remove(files[5]);
  // Shuffling refreshes the list, which is when the missing file is noticed. One remaining track
  // leaves the expected result independent of the random order.
  dialog.Click(kLottrelShuffle);
  EXPECT_EQ(dialog.Tracks(), std::vector<std::string>{files[2]});
  EXPECT_EQ(Messages().back(), "These files could not be opened and were removed from the list:\n" + files[5]);
}

// A file whose name holds a line break is left out of the saved list, which loads back as the rest.
TEST_F(LottrelDialogTest, SavedListHasOneLinePerFile) {
  // Written as it is, this name would take up two lines, and the second would load as an entry of
  // its own.
  const std::string a = Make("a.mp3", 1000), odd = Make("x\nhttp:evil.example x.mp3", 1000), b = Make("b.mp3", 1000);
  LottrelDialog dialog(compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  dialog.DropFiles({a, odd, b});
  ASSERT_EQ(dialog.Tracks(), (std::vector<std::string>{a, b, odd}));
  world_.SetText("Lrl_PlaylistPath", world_.Root().string());
  const fs::path saved = world_.Root() / "mix.m3u";
  ui_->QueueFile(saved.string());
  dialog.Click(kLottrelSavePlaylist);
  // Only the saved file leaves the odd name out; the dialog had accepted it as a track like the
  // others.
  EXPECT_EQ(World::Read(saved), "#EXTM3U\r\n" + a + "\r\n" + b + "\r\n");
  dialog.Click(kLottrelClear);
  ui_->QueueFile(saved.string());
  dialog.Click(kLottrelLoadPlaylist);
  EXPECT_EQ(dialog.Tracks(), (std::vector<std::string>{a, b}));
}

TEST_F(LottrelDialogTest, NoSegmentsEmptiesTheList) {
  // Replaces the two segments loaded by the constructor, and must come before Create, which lists
  // them.
  device_.LoadJson("{}");
  LottrelDialog dialog(compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  // Opening without segments is silent. The message comes when files are dropped, and the list is
  // then emptied.
  EXPECT_TRUE(Messages().empty());
  dialog.DropFiles({Make("a.mp3", 10)});
  EXPECT_TRUE(dialog.Tracks().empty());
  EXPECT_EQ(Messages(), std::vector<std::string>{"There are no available memory segments.  Are you sure your device is connected?"});
}

}  // namespace
