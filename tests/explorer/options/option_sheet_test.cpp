// The option sheet: which pages each edition and device shows, in which order and under which
// captions; the sheet without Apply; saving on leaving a page and on OK; Cancel; range messages.

#include "explorer/options/option_sheet.h"

#include "core/util/settings.h"
#include "tests/explorer/options/options_harness.h"

namespace options_test {
namespace {

struct SheetCase {
  const char* edition;
  int32_t family;
  int32_t driverWord;
  int32_t database;
  int32_t copy;
  int32_t segments;
  uint32_t systemVersion;  // 0: not stored
  Lines titles;
};

class OptionSheetTest : public OptionsTest {};

TEST_F(OptionSheetTest, PagesFollowTheEditionAndTheDevice) {
  const SheetCase cases[] = {
      // A Pemmet player with a track database that copies to the computer.
      {"pemmetcb.so", 9, 1, 1, 1, 0, 0,
       {"General", "Oru", "Oru::Tag Handling", "Oru::Tandrel", "Transfers", "Vornish", "Vornish::Encoding Options",
        "Flumera", "About"}},
      // Pellor edition (kind 9), family 7: no transfer, transcoding, tag or synchronisation page.
      {"pellorpc.so", 7, 1, 1, 1, 0, 0, {"General", "Pellor Database", "Display and Playlists", "Flumera", "About"}},
      // Family 1 with driver word 0 shows the VEVOR page; without a database no display pages; memory
      // segments hide the playback page.
      {"quorvixii.so", 1, 0, 0, 1, 1, 0,
       {"General", "VEVOR OV", "Transfers", "Vornish", "Vornish::Encoding Options", "About"}},
      {"quorvixii.so", 1, 3, 0, 0, 0, 0, {"General", "Transfers", "Vornish", "Vornish::Encoding Options", "About"}},
      {"quorvixmv.so", 5, 1, 0, 0, 0, 0,
       {"General", "RERID IdIv", "Transfers", "Vornish", "Vornish::Encoding Options", "About"}},
      {"quorvixmn.so", 8, 1, 0, 0, 0, 0,
       {"General", "RIDOZ OvUr ER", "Transfers", "Vornish", "Vornish::Encoding Options", "About"}},
      // Vantrel (kind 4) shows album art on system version 5 only (5 when not stored).
      {"vantrelpw.so", 3, 1, 1, 0, 0, 0,
       {"General", "iPod", "iPod::Tag Handling", "iPod::Tandrel", "iPod::Album Art", "Transfers", "Vornish",
        "Vornish::Encoding Options", "About"}},
      {"vantrelpw.so", 3, 1, 1, 0, 0, 6,
       {"General", "iPod", "iPod::Tag Handling", "iPod::Tandrel", "Transfers", "Vornish", "Vornish::Encoding Options",
        "About"}},
      // The folder-structure pages: family 10; family 12; family 11 only with driver word 0.
      {"galduneih.so", 10, 1, 0, 0, 0, 0,
       {"General", "Transfers", "Transfers::Folder Structure", "Vornish", "Vornish::Encoding Options", "About"}},
      {"harnockhd.so", 12, 1, 0, 0, 0, 0,
       {"General", "Transfers", "Transfers::Folder Structure", "Vornish", "Vornish::Encoding Options", "About"}},
      {"quorvixm2.so", 11, 0, 0, 0, 0, 0,
       {"General", "Transfers", "Transfers::Folder Structure", "Vornish", "Vornish::Encoding Options", "About"}},
      {"quorvixm2.so", 11, 2, 0, 0, 0, 0, {"General", "Transfers", "Vornish", "Vornish::Encoding Options", "About"}},
  };
  for (const SheetCase& c : cases) {
    theEdition.InitFromPath(c.edition);
    world_.Store().CreateKey(theEdition.RegistryRoot);
    if (c.systemVersion != 0) world_.SetNumber("Gen_SystemMajorVersion", c.systemVersion);
    device_.FamilyCode = c.family;
    device_.DriverId = KernelId(c.driverWord);
    device_.database = c.database;
    device_.copyToComputer = c.copy;
    device_.segments = c.segments;
    OptionSheetPages pages(device_);
    Lines titles;
    for (compat::PropertyPage* page : pages.Shown()) titles.push_back(page->Title());
    EXPECT_EQ(titles, c.titles) << c.edition << " family " << c.family;
    world_.Store().Delete(theEdition.RegistryRoot, "Gen_SystemMajorVersion");
  }
}

TEST_F(OptionSheetTest, BothEntriesOpenTheSheetWithoutApply) {
  device_.FamilyCode = 9;
  std::vector<std::pair<std::string, bool>> seen;
  const auto record = [&](compat::PropertySheet& sheet) {
    Lines titles;
    for (int k = 0; k < sheet.PageCount(); ++k) titles.push_back(sheet.Page(k)->Title());
    seen.emplace_back(sheet.Caption() + ": " + titles.front() + " .. " + titles.back(), sheet.HasApplyButton());
    sheet.PressCancel();
  };
  compat::PushSheetScript("", record);
  EXPECT_EQ(RunOptionSheet(device_), compat::kIdCancel);
  compat::PushSheetScript("", record);
  EXPECT_EQ(RunPlaybackOptionsSheet(), compat::kIdCancel);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"Pemmet Explorer Options: General .. About", false},
                                                              {"Pemmet Explorer Options: Flumera .. Flumera", false}}));
  // Nothing was saved: no page was left and Cancel writes nothing.
  EXPECT_EQ(Value("Gen_EnableSpreadsheetView"), "<none>");
}

TEST_F(OptionSheetTest, LeavingAPageWritesItCancelKeepsThatAndWritesNothingMore) {
  device_.FamilyCode = 9;
  OptionSheetPages pages(device_);
  const std::vector<compat::PropertyPage*> shown = pages.Shown();
  const int result = RunSheet(shown, [&](compat::PropertySheet& sheet) {
    pages.General.Click(1193);  // spreadsheet view off
    ASSERT_TRUE(sheet.SetActivePage(4));  // Transfers: General is saved on leaving
    pages.Transfers.Click(1137);
    sheet.PressCancel();
  });
  EXPECT_EQ(result, compat::kIdCancel);
  EXPECT_EQ(Value("Gen_EnableSpreadsheetView"), "0");
  EXPECT_EQ(Value("Gen_Tx_DisableRecursion"), "<none>");
  // A page never opened writes nothing on OK either.
  RunSheet(shown, [&](compat::PropertySheet& sheet) { sheet.PressOK(); });
  EXPECT_EQ(Value("Xc2_On"), "<none>");
  EXPECT_EQ(Value("Gen_TrackDefaultAction"), "0");
}

TEST_F(OptionSheetTest, ANumberOutOfRangeKeepsThePageOpenWithTheRangeMessage) {
  world_.SetNumber("Gen_Tx2PC_PauseLength", 9);
  OptTransfers transfers;
  OptAbout about(device_);
  EXPECT_EQ(transfers.PauseLength, 1);  // a stored 9 shows as 1
  RunSheet({&transfers, &about}, [&](compat::PropertySheet& sheet) {
    EXPECT_EQ(transfers.GetItemText(1132), "1");
    EXPECT_FALSE(transfers.IsChecked(1131) != 0 ? false : transfers.GetControl(1132)->enabled);
    transfers.Click(1131);
    EXPECT_TRUE(transfers.GetControl(1132)->enabled);
    for (const char* typed : {"8", "0", "x"}) {
      transfers.EditText(1132, typed);
      EXPECT_FALSE(sheet.SetActivePage(1));
      EXPECT_EQ(sheet.ActiveIndex(), 0);
      EXPECT_EQ(transfers.Focus(), 1132);
    }
    EXPECT_FALSE(sheet.PressOK());
    transfers.EditText(1132, "7");
    EXPECT_TRUE(sheet.PressOK());
  });
  EXPECT_EQ(Boxes(), (Lines{"Please enter an integer between 1 and 7.", "Please enter an integer between 1 and 7.",
                            "Please enter an integer.", "Please enter an integer."}));
  EXPECT_EQ(Value("Gen_Tx2PC_PauseLength"), "7");
  EXPECT_EQ(Value("Gen_Tx2PC_PauseEnable"), "1");
}

}  // namespace
}  // namespace options_test
