// The tag-fill prompt of transfers, driven as the console front drives it: the fields start from the
// record, OK fills the record (trimmed, the fill-with text in empty fields) and Skip leaves it.
#include "explorer/tools/tag_fill/tag_fill_dialog.h"

#include <gtest/gtest.h>

#include "compat/ui/ui_services.h"
#include "tests/explorer/explorer_world.h"

namespace {

using explorer_test::World;

// Album and Genre are left empty on purpose, to show the fill-with text, and the artist has outer
// blanks to show the trimming.
class TagFillTest : public ::testing::Test {
 protected:
  TagFillTest() {
    record_.Artist.Assign("  Ann ");
    record_.Title.Assign("Song");
    record_.Comment.Assign("note");
    record_.TrackNumber = 3;
    record_.Year = 2001;
  }
  // Modal scripts are kept outside the fixture, so one that was not used could otherwise answer a
  // prompt in a later test.
  ~TagFillTest() override { compat::ClearModalScripts(); }

  World world_;
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scoped_ui_{ui_};
  _AUDIODATA record_;
};

TEST_F(TagFillTest, OkFillsTheRecord) {
  std::map<int, std::string> shown;
  // The script must be pushed first: FillMissingTags opens the prompt and returns only once the
  // script has closed it.
  compat::PushModalScript(kTagFillTemplate, [&](compat::Dialog& d) {
    for (int id : {kTagFillFileName, kTagFillTitle, kTagFillArtist, kTagFillAlbum, kTagFillTrackNumber, kTagFillYear,
                   kTagFillGenre, kTagFillComment}) {
      // Read before any edit, so the artist still has its blanks here: trimming happens on OK, not
      // when the fields are filled.
      shown[id] = d.GetItemText(id);
    }
    // Blanks alone are trimmed to nothing, so this field counts as empty and gets the fill-with
    // text.
    d.SetItemText(kTagFillAlbum, "   ");
    d.SetItemText(kTagFillYear, "10000");
    d.Click(compat::kIdOk);  // refused: the year is out of range
    // A refused OK leaves the prompt open, so the same script can correct the year and try again.
    EXPECT_TRUE(d.IsOpen());
    d.SetItemText(kTagFillYear, "1999");
    d.SetItemText(kTagFillTrackNumber, "12");
    d.Click(compat::kIdOk);
  });
  ASSERT_TRUE(FillMissingTags("song.mp3", record_));
  EXPECT_EQ(shown, (std::map<int, std::string>{{kTagFillFileName, "song.mp3"}, {kTagFillTitle, "Song"},
                                               {kTagFillArtist, "  Ann "}, {kTagFillAlbum, ""},
                                               {kTagFillTrackNumber, "3"}, {kTagFillYear, "2001"},
                                               {kTagFillGenre, ""}, {kTagFillComment, "note"}}));
  // One box for two OK clicks: the second was accepted.
  ASSERT_EQ(ui_->MessageBoxes().size(), 1u);
  EXPECT_EQ(ui_->MessageBoxes()[0].text, "Please enter an integer between 0 and 9999.");
  EXPECT_EQ(record_.Artist.View(), "Ann");
  // Without a setting the fill-with text is "<Unknown>".
  EXPECT_EQ(record_.Album.View(), "<Unknown>");
  EXPECT_EQ(record_.Genre.View(), "<Unknown>");
  EXPECT_EQ(record_.Title.View(), "Song");
  EXPECT_EQ(record_.Comment.View(), "note");
  EXPECT_EQ(record_.TrackNumber, 12);
  EXPECT_EQ(record_.Year, 1999);
}

TEST_F(TagFillTest, FillWithTextAndSkip) {
  world_.SetText("JB_Tx_ITagFillWith", "Misc");
  compat::PushModalScript(kTagFillTemplate, [](compat::Dialog& d) { d.Click(compat::kIdOk); });
  ASSERT_TRUE(FillMissingTags("a.mp3", record_));
  EXPECT_EQ(record_.Album.View(), "Misc");
  EXPECT_EQ(record_.Genre.View(), "Misc");

  // A fresh record with an empty artist would show either the edit or the fill-with text if Skip
  // let one through.
  _AUDIODATA untouched;
  untouched.Title.Assign("T");
  compat::PushModalScript(kTagFillTemplate, [](compat::Dialog& d) {
    d.SetItemText(kTagFillArtist, "Someone");
    d.Click(compat::kIdCancel);
  });
  EXPECT_FALSE(FillMissingTags("b.mp3", untouched));
  EXPECT_EQ(untouched.Artist.View(), "");
  EXPECT_EQ(untouched.Title.View(), "T");
}

}  // namespace
