// The option pages one by one: their first values (defaults, stored values, repairs), their controls
// and handlers, and the values they write on OK.

#include "explorer/options/option_pages.h"

#include <filesystem>

#include "core/device/audio_type.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "explorer/session/process_state.h"
#include "explorer/transcode/transcode_rules.h"
#include "tests/explorer/options/options_harness.h"

namespace options_test {
namespace {

namespace fs = std::filesystem;

class OptionPagesTest : public OptionsTest {};

TEST_F(OptionPagesTest, GeneralShowsItsDefaultsAndRepairsTheWorkingFolderOnSaving) {
  // The constructor reads the settings, so a test stores its values first and can check the
  // members before the page is shown.
  OptGeneral page(device_);
  EXPECT_EQ(page.TempPath, DefaultTempFolder());
  EXPECT_EQ(page.BrowserPath, "xdg-open");
  // RunPage saves the page after the script returns, which is why the stored values are checked
  // only below it.
  RunPage(page, [&](compat::PropertyPage& p) {
    EXPECT_EQ(p.IsChecked(1193), 1);
    EXPECT_EQ(p.IsChecked(1234), 1);
    EXPECT_EQ(p.EntryCount(1233), 4);
    EXPECT_EQ(p.EntryText(1233, 1), "Play in Playback Software");
    EXPECT_EQ(p.EntryText(1233, 3), "Queue on Vazevev");
    EXPECT_EQ(p.GetCurSel(1233), 0);
    EXPECT_FALSE(p.GetControl(1097)->visible);
    // The row colour as stored (0x00BBGGRR) is shown as #RRGGBB, with its sample.
    EXPECT_EQ(p.GetItemText(1194), "Row Color #E6E6FF");
    EXPECT_EQ(p.GetControl(1194)->colour, kDefaultRowColour);
    // A file is no working folder: the default is used and said so.
    const fs::path file = world_.Root() / "a-file";
    explorer_test::World::Write(file, "x");
    p.EditText(1095, file.string());
    p.SelectEntry(1233, 3);
    p.Click(1154);
    // Dialog answers are queued before the click that asks for them.
    ui_->QueueColour(0x123456);
    p.Click(6004);
    // In 0x123456 the low byte is red: blue 0x12, green 0x34, red 0x56, shown in the order red,
    // green, blue.
    EXPECT_EQ(p.GetItemText(1194), "Row Color #563412");
    EXPECT_EQ(p.GetControl(1194)->colour, 0x123456u);
  });
  // The path is checked when the page is saved, not while it is typed, so the message names the
  // text as entered.
  EXPECT_EQ(Boxes(), (Lines{"'" + (world_.Root() / "a-file").string() +
                            "'\nis not a valid directory.  Setting temp directory to the default."}));
  EXPECT_EQ(Value("Gen_TempPath"), DefaultTempFolder());
  EXPECT_EQ(Value("Gen_TrackDefaultAction"), "3");
  EXPECT_EQ(Value("Gen_DisableCompletionConfirmations"), "1");
  // The colour is stored as a decimal number, here 1193046.
  EXPECT_EQ(Value("Gen_SpreadsheetColor"), std::to_string(0x123456));
  EXPECT_EQ(Value("Gen_ExtBrowserPath"), "xdg-open");
  EXPECT_EQ(Value("Gen_EnableFullRowSelect"), "1");

  // A folder of the user's own is kept; without play on the device the combo has two entries and a
  // stored index 3 selects nothing, saved as -1.
  const fs::path folder = world_.Root() / "work";
  fs::create_directories(folder);
  world_.SetText("Gen_TempPath", folder.string());
  world_.SetNumber("Gen_TrackDefaultAction", 3);
  device_.playOnDevice = 0;
  OptGeneral second(device_);
  RunPage(second, [&](compat::PropertyPage& p) {
    EXPECT_EQ(p.EntryCount(1233), 2);
    EXPECT_EQ(p.GetCurSel(1233), -1);
  });
  EXPECT_EQ(Value("Gen_TempPath"), folder.string());
  // The -1 goes through an unsigned 32-bit value and is stored as 4294967295.
  EXPECT_EQ(Value("Gen_TrackDefaultAction"), std::to_string(0xFFFFFFFFu));
}

TEST_F(OptionPagesTest, TransfersWritesItsValuesAndClearsTheExclusionsOfTransferableTypes) {
  // The names end in the upper-case extension, as in Gen_Tx_SkipMP3. All eleven exclusions start
  // set so that a cleared one can be told from one left alone.
  for (int type = 1; type <= 11; ++type) world_.SetNumber("Gen_Tx_Skip" + utf8::ToUpper(AudioTypeToExtension(type)), 1);
  OptTransfers page;
  RunSheet({&page}, [&](compat::PropertySheet& sheet) {
    // Opening clears nothing.
    EXPECT_EQ(Value("Gen_Tx_SkipMP3"), "1");
    const compat::ListViewModel& list = *page.ListView(1251);
    EXPECT_EQ(list.Column(0)->title, "Excluded File Types");
    // The reads of row 0 need the row to exist, so this check ends the script if it fails.
    ASSERT_EQ(list.ItemCount(), 1);
    EXPECT_EQ(list.ItemText(0, 0), "Data Files");
    EXPECT_FALSE(list.Checked(0));
    // The tick on the one row is what sets Gen_Tx_SkipData on OK.
    page.ListToggleCheck(1251, 0);
    sheet.PressOK();
  });
  EXPECT_EQ(Value("Gen_Tx_SkipData"), "1");
  // Saving clears the exclusion of every type the edition can transfer and keeps the others.
  int kept = 0;
  for (int type = 1; type <= 11; ++type) {
    const std::string ext = utf8::ToUpper(AudioTypeToExtension(type));
    // The expected value comes from the same rule the program uses, so the loop holds whichever
    // types the current edition can transfer.
    const bool transferable = IsTransferableFile("file." + ext) != 0;
    kept += transferable ? 0 : 1;
    EXPECT_EQ(Value("Gen_Tx_Skip" + ext), transferable ? "0" : "1") << ext;
  }
  // At least one type must have kept its exclusion, otherwise the loop would prove nothing about
  // the ones to be left alone.
  EXPECT_GT(kept, 0);
  EXPECT_EQ(Value("Gen_Tx_SkipMP3"), "0");
  EXPECT_EQ(Value("Gen_Tx2PC_PauseLength"), "1");
  EXPECT_EQ(Value("Gen_Tx_AutoCloseDialog"), "0");
}

TEST_F(OptionPagesTest, TagHandlingRepairsEmptyTextsAndWarnsOfATemplateWithoutExtension) {
  // Both texts are stored as empty, not missing, and still have to come up as their defaults.
  world_.SetText("JB_Tx_ITagFillWith", "");
  world_.SetText("ATM_DelimiterList", "");
  OptVazevevTagHandling page;
  EXPECT_EQ(page.FillWith, "<Unknown>");
  EXPECT_EQ(page.Atm.Delimiters, "-");
  EXPECT_EQ(page.Tx2PcTemplate, "%A - %L - %N - %T.%C");
  RunPage(page, [&](compat::PropertyPage& p) {
    EXPECT_EQ(p.IsChecked(1142), 1);
    EXPECT_FALSE(p.GetControl(1120)->enabled);
    p.Click(1119);
    EXPECT_TRUE(p.GetControl(1120)->enabled);
    p.Click(1120);
    p.Click(1141);  // skip incomplete tags: the fill button clears
    EXPECT_EQ(p.IsChecked(1142), 0);
    p.EditText(1059, "");
    p.EditText(1134, "%A - %T");
    WriteRegistryString("URL_Help", "http://help/");
    // Written while the page is already open: the help button must look the address up late, and
    // take the tagging page's address over the general one.
    WriteRegistryString("URL_HelpTagging", "http://help/tags");
    p.Click(1143);
  });
  EXPECT_EQ(ui_->Calls().front().text, "http://help/tags");
  // The warning does not stop the save: the template without an extension is stored as typed.
  EXPECT_EQ(Boxes(), (Lines{"Your transfer to PC filename format template does not include\na filename extension.\n\n"
                            "You should go back and add \".%C\" to the end of your template."}));
  EXPECT_EQ(Value("JB_Tx_ITagSkip"), "1");
  EXPECT_EQ(Value("JB_Tx_ITagFill"), "0");
  EXPECT_EQ(Value("JB_Tx_UseATM"), "0");
  EXPECT_EQ(Value("JB_Tx_ITagFillWith"), "");  // stored empty, read back as the default
  EXPECT_EQ(Value("JB_Tx2PC_FilenameFormat"), "%A - %T");
  EXPECT_EQ(Value("ATM_TWB_Enable"), "1");
  EXPECT_EQ(Value("ATM_TWB_UseV1"), "1");
  // Unlike the fill text, which was emptied by hand on the page, the delimiter was only repaired
  // on loading, so saving writes the repaired value.
  EXPECT_EQ(Value("ATM_DelimiterList"), "-");
  // A fresh page shows the default again, although the stored text is empty.
  EXPECT_EQ(OptVazevevTagHandling().FillWith, "<Unknown>");

  // ".%C" anywhere passes without the warning.
  ui_->Clear();
  OptVazevevTagHandling second;
  // The extension mark stands in the middle here, so the check is for its presence and not for the
  // end of the template.
  RunPage(second, [](compat::PropertyPage& p) { p.EditText(1134, "%A.%C - %T"); });
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(OptionPagesTest, TheTransferManagersPageEditsTheSixAtmValues) {
  world_.SetText("ATM_DefaultAlbum", "Loose");
  OptTransfersAdvanced page;
  EXPECT_EQ(page.Title(), "Transfers::Advanced Mode");
  RunPage(page, [&](compat::PropertyPage& p) {
    EXPECT_EQ(p.GetItemText(1118), "Loose");
    EXPECT_FALSE(p.GetControl(1114)->visible);
    EXPECT_FALSE(p.GetControl(1115)->visible);
    p.EditText(1116, "- _");
    p.Click(1117);
    p.Click(1113);  // "Default List" does nothing
  });
  EXPECT_EQ(Value("ATM_DelimiterList"), "- _");
  EXPECT_EQ(Value("ATM_UseFolders"), "1");
  EXPECT_EQ(Value("ATM_DefaultAlbum"), "Loose");
  EXPECT_EQ(Value("ATM_TWB_UseV2"), "0");
  EXPECT_EQ(Value("JB_Tx_UseATM"), "<none>");
}

TEST_F(OptionPagesTest, DisplayPageRestoresAnEmptyTemplate) {
  world_.SetText("JB_TrackDisplayFormat", "");
  OptVazevev page;
  EXPECT_EQ(page.TrackTemplate, "%A - %L - %N - %T");
  RunPage(page, [](compat::PropertyPage& p) {
    // The text is changed first so that the button has something to restore.
    p.EditText(1133, "%T");
    p.Click(1128);
    EXPECT_EQ(p.GetItemText(1133), "%A - %L - %N - %T");
    p.Click(1147);
  });
  EXPECT_EQ(Value("JB_TrackDisplayFormat"), "%A - %L - %N - %T");
  EXPECT_EQ(Value("JB_ShowAllColumns"), "1");
  EXPECT_EQ(Value("JB_Tx_OverwritePlaylists"), "1");
}

TEST_F(OptionPagesTest, SynchroEditsTheFolderListAndResetsTheCache) {
  // The folders are stored in one text, each followed by a bar. They are given out of order to
  // show the sorting.
  world_.SetText("JB_Tx_SyncFolderList", "/music/b|/music/a|");
  world_.SetText("JB_Tx2PC_SyncPath", "/music/a");
  OptVazevevSynchro page;
  RunPage(page, [&](compat::PropertyPage& p) {
    EXPECT_EQ(p.EntryCount(1179), 2);
    EXPECT_EQ(p.EntryText(1179, 0), "/music/a");  // sorted
    // The target is found by its path in the list of folders, which gives index 0 for "/music/a"
    // after sorting.
    EXPECT_EQ(p.GetCurSel(1184), 0);
    ui_->QueueFolder("/music/a");
    p.Click(1128);  // a folder already listed is added again
    EXPECT_EQ(p.EntryCount(1179), 3);
    // With the folder added twice the sorted list is a, a, b, so index 2 is "/music/b". Deleting
    // it leaves both copies of "/music/a", which are saved as they stand.
    p.SelectEntry(1179, 2);  // "/music/b"
    p.Click(1183);
    // Cache reset: nothing there is a success; a file that cannot go is reported.
    p.Click(6004);
    fs::create_directories(GetTempFolder("filech") + "cur.adb");
    // A folder with a file in it takes the place of the cache file. It cannot be removed as a
    // plain file can, which brings up the locked message without a second process.
    explorer_test::World::Write(GetTempFolder("filech") + "cur.adb/x", "locked");
    p.Click(6004);
    p.Click(1192);
  });
  EXPECT_EQ(Value("JB_Tx_SyncFolderList"), "/music/a|/music/a|");
  EXPECT_EQ(Value("JB_Tx2PC_SyncPath"), "/music/a");
  // One message for each of the three clicks, in their order: reset with nothing there, reset that
  // fails, and the log file.
  EXPECT_EQ(Boxes(),
            (Lines{"The cache has been reset.  It will be rebuilt the next time you invoke Synchro.",
                   "The cache file is locked and cannot be reset right now.\n\nMake sure there are no hung instances "
                   "of 'explorer.exe' running and try again.\nOr, try rebooting and then reset the cache again.",
                   "Could not find log file."}));

  // Deleting the only folder empties the list and the target.
  world_.SetText("JB_Tx_SyncFolderList", "/only|");
  world_.SetText("JB_Tx2PC_SyncPath", "/only");
  OptVazevevSynchro single;
  RunPage(single, [](compat::PropertyPage& p) {
    p.SelectEntry(1179, 0);
    p.Click(1183);
    // The target combo offers the same folders as the list, so it empties with it.
    EXPECT_EQ(p.EntryCount(1184), 0);
  });
  EXPECT_EQ(Value("JB_Tx_SyncFolderList"), "");
  EXPECT_EQ(Value("JB_Tx2PC_SyncPath"), "");
}

TEST_F(OptionPagesTest, DeviceFamilyPages) {
  // ZuDa: auto-detect disables the drive list; clicking it saves at once. Only D: to Z: are offered.
  SetRemovableDriveLetters({"A:", "E:", "F:"});
  world_.SetText("MV_ManualDriveLetter", "F:");
  OptZuda zuda;
  RunSheet({&zuda}, [&](compat::PropertySheet& sheet) {
    // A: is dropped, leaving E: and F:, so the stored F: is found at index 1.
    EXPECT_EQ(zuda.EntryCount(1189), 2);
    EXPECT_EQ(zuda.GetCurSel(1189), 1);
    EXPECT_FALSE(zuda.GetControl(1189)->enabled);
    zuda.Click(1114);
    EXPECT_TRUE(zuda.GetControl(1189)->enabled);
    // Checked while the sheet is still open and before Cancel, so the write can only come from the
    // click.
    EXPECT_EQ(Value("MV_AutoDetect"), "0");
    sheet.PressCancel();
  });
  // The drive letters are set outside the page and would otherwise stay for whatever runs next.
  SetRemovableDriveLetters({});
  // ZuDa FX: ReZeVUZ on warns and writes at once.
  OptZudaNX nx;
  EXPECT_EQ(nx.MaxMode, 1);
  RunSheet({&nx}, [&](compat::PropertySheet& sheet) {
    // The mode starts on, so the first click turns it off without a word and the second turns it
    // on with the warning. That is why two clicks leave a single message.
    nx.Click(1187);
    EXPECT_EQ(Value("MN_EnableMaxMode"), "0");
    nx.Click(1187);
    EXPECT_EQ(Value("MN_EnableMaxMode"), "1");
    sheet.PressCancel();
  });
  EXPECT_EQ(Boxes(), (Lines{"After enabling ReZeVUZ, please delete all existing files\non your DeRu ZA before "
                            "continuing to using Pemmet."}));
  // Folder layout: the music root without backslashes; clearing the check stores it empty.
  OptIHP ihp;
  // "ROOT" stands for having no music folder; the check box is clear and the text disabled in that
  // case.
  EXPECT_EQ(ihp.AudioRoot, "ROOT");
  RunPage(ihp, [](compat::PropertyPage& p) {
    EXPECT_EQ(p.IsChecked(1108), 0);
    EXPECT_FALSE(p.GetControl(1260)->enabled);
    p.Click(1108);
    EXPECT_EQ(p.GetItemText(1260), "");
    // Backslashes are removed everywhere, not just at the ends, so the two names run together as
    // "MusicPop".
    p.EditText(1260, "\\Music\\Pop\\");
    p.Click(1020);
  });
  EXPECT_EQ(Value("MS_AudioRoot"), "MusicPop");
  EXPECT_EQ(Value("IH_FolderFormat_AT"), "0");
  EXPECT_EQ(Value("IH_FolderFormat_GAT"), "1");
  OptZazod zazod;
  // This page shares its music root with the one above and picks up what that one has just saved.
  EXPECT_EQ(zazod.AudioRoot, "MusicPop");
  RunPage(zazod, [](compat::PropertyPage& p) {
    EXPECT_EQ(p.IsChecked(1108), 1);
    p.Click(1108);
    // Clearing the check brings the word "ROOT" back on the page, but what gets stored is an empty
    // text.
    EXPECT_EQ(p.GetItemText(1260), "ROOT");
    // The emptied template is back at its default by the time it is saved.
    p.EditText(1034, "");
    p.Click(1033);
  });
  EXPECT_EQ(Value("MS_AudioRoot"), "");
  EXPECT_EQ(Value("MS_Tx_FilenameFormat"), "%G\\%A\\%L\\%N %T");
  // VEVOR: the card reader picked.
  OptVevorII vevor;
  RunPage(vevor, [&](compat::PropertyPage& p) {
    ui_->QueueFolder("/media/card");
    p.Click(1040);
    p.Click(1097);
  });
  EXPECT_EQ(Value("N2_CardReaderPath"), "/media/card");
  EXPECT_EQ(Value("N2_HideFMTuner"), "1");
  // Pellor: the database folder's default under the test's data folder.
  OptPellor pellor;
  // The default follows the data folder that the test world sets up, so the test does not touch
  // the user's own.
  EXPECT_EQ(pellor.DatabasePath, (world_.Root() / "data").string() + "/Tollwick Software/");
  RunPage(pellor, [](compat::PropertyPage& p) {
    p.EditText(1254, "/db");
    p.Click(1139);
  });
  EXPECT_EQ(Value("Gen_DBPath"), "/db");
  // The transfers page writes this same value, so the two pages show one setting.
  EXPECT_EQ(Value("Gen_Tx_AutoCloseDialog"), "1");
}

TEST_F(OptionPagesTest, EncodingSlidersMapThroughTheirTables) {
  // The sliders hold positions in these tables, not rates, so a change of size or order would
  // shift what a position means.
  ASSERT_EQ(kMp3Bitrates.size(), 14u);
  EXPECT_EQ(kMp3Bitrates.front(), 32);
  EXPECT_EQ(kMp3Bitrates.back(), 320);
  EXPECT_EQ(kWmaBitrates, (std::vector<int>{32, 48, 64, 80, 96, 128, 160, 192, 256, 320}));
  EXPECT_EQ(kWmaQualities, (std::vector<int>{10, 25, 50, 75, 90, 98}));
  world_.SetNumber("Xc_MP3_CBRBitrate", 100);  // no table entry: 128
  // The stored quality runs against the slider: 0 is the best and sits at position 9, shown as 100
  // %. Position 0 is stored as 9 and shown as 10 %.
  world_.SetNumber("Xc_MP3_VBRQuality", 0);
  world_.SetNumber("Xc_WMA_VBRQuality", 75);
  OptTransfersTranscode page;
  EXPECT_EQ(page.Mp3BitratePos, 8);
  EXPECT_EQ(page.Mp3QualityPos, 9);
  // 75 is the fourth entry of the quality table, hence position 3.
  EXPECT_EQ(page.WmaQualityPos, 3);
  RunSheet({&page}, [&](compat::PropertySheet& sheet) {
    EXPECT_EQ(page.GetItemText(1170), "128 Kbps ");
    EXPECT_EQ(page.GetItemText(1172), "100 % ");
    EXPECT_EQ(page.GetItemText(1174), "75 % ");
    EXPECT_TRUE(page.GetControl(1162)->visible);
    EXPECT_FALSE(page.GetControl(1164)->visible);
    page.Click(1161);  // MP3 VBR: saved at once, the quality slider shown
    EXPECT_EQ(Value("Xc_MP3_RateMode_VBR"), "1");
    EXPECT_FALSE(page.GetControl(1162)->visible);
    EXPECT_TRUE(page.GetControl(1164)->visible);
    page.Scroll(1164, compat::kSbThumbPosition, 0);
    EXPECT_EQ(page.GetItemText(1172), "10 % ");
    // The bitrate slider is hidden by now, yet moving it still updates its text and its value.
    // Position 13 is the last entry, 320.
    page.Scroll(1162, compat::kSbThumbPosition, 13);
    EXPECT_EQ(page.GetItemText(1170), "320 Kbps ");
    // Position 1 of the WMA table is 48.
    page.Scroll(1182, compat::kSbThumbPosition, 1);
    EXPECT_EQ(page.GetItemText(1173), "48 Kbps ");
    page.EditText(1242, "20");
    // 20 lies below the lowest rate, so OK is refused and the sheet stays open for the correction
    // that follows.
    EXPECT_FALSE(sheet.PressOK());
    page.EditText(1242, "192");
    EXPECT_TRUE(sheet.PressOK());
  });
  EXPECT_EQ(Boxes(), (Lines{"Please enter an integer between 32 and 320."}));
  // The bitrate is saved even though variable rate is chosen, so it is still there when the user
  // switches back.
  EXPECT_EQ(Value("Xc_MP3_CBRBitrate"), "320");
  EXPECT_EQ(Value("Xc_MP3_VBRQuality"), "9");
  EXPECT_EQ(Value("Xc_MP3_RateMode_CBR"), "0");
  EXPECT_EQ(Value("Xc_WMA_CBRBitrate"), "48");
  // This slider was not moved, so its position 3 maps back to the value it was loaded from.
  EXPECT_EQ(Value("Xc_WMA_VBRQuality"), "75");
  EXPECT_EQ(Value("Xc2_RThr"), "192");
}

TEST_F(OptionPagesTest, VornishListsRulesAndChangesThemFromItsMenu) {
  OptVornish page;
  RunSheet({&page}, [&](compat::PropertySheet& sheet) {
    // A reference to the page's own list, so the changes made by later clicks can be read through
    // it.
    compat::ListViewModel& rules = *page.ListView(1239);
    ASSERT_GT(rules.ItemCount(), 0);
    EXPECT_EQ(rules.Column(1)->title, "Vornish Transfer Rule");
    EXPECT_FALSE(page.GetControl(1239)->enabled);  // Xc2_On clear
    EXPECT_FALSE(page.GetControl(1241)->enabled);
    page.Click(1243);
    EXPECT_TRUE(page.GetControl(1239)->enabled);
    // Two rows selected: one rule at a time.
    if (rules.ItemCount() > 1) {
      rules.SetItemState(0, compat::kItemSelected, compat::kItemSelected);
      rules.SetItemState(1, compat::kItemSelected, compat::kItemSelected);
      // Two selected rows bring up a message in place of the menu; the count of one shown menu
      // further down confirms that none opened here.
      page.ListRightClick(1239, 0);
      EXPECT_EQ(Boxes().back(), "Please select one rule to change.");
      // Only the second row is released, so the first is still selected for the menu below.
      rules.SetItemState(1, 0, compat::kItemSelected);
    }
    // Each row carries its audio type as item data, which is the key to its rule.
    const int type = static_cast<int>(rules.ItemData(0));
    std::vector<uint32_t> choices;
    int index = 0;
    // The same function that supplies the menu supplies the expected entries, so the test follows
    // the choices of whatever type comes first.
    BuildTranscodeRuleChoices(type, choices, index);
    // Menu commands count up from 6000 in the order of the choices, so the last of five would be
    // 6004. The answer must be queued before the right click opens the menu.
    menus_.Queue(6000 + static_cast<int>(choices.size()) - 1);
    page.ListRightClick(1239, 0);
    ASSERT_EQ(menus_.Shown().size(), 1u);
    EXPECT_EQ(menus_.Shown().front().Count(), static_cast<int>(choices.size()));
    // The rule changes as soon as the menu entry is picked, before OK.
    EXPECT_EQ(GetTranscodeRule(type), choices.back());
    EXPECT_EQ(rules.ItemText(0, 1), FormatTranscodeRule(choices.back()));
    sheet.PressOK();
  });
  EXPECT_EQ(Value("Xc2_On"), "1");
}

TEST_F(OptionPagesTest, AlbumArtScanCountsTracksAndFillsTheSearchResults) {
  // The wording depends on both counts: "All" needs none without art, and a single track takes the
  // singular.
  EXPECT_EQ(AlbumArtScanText(2, 1),
            "Scan complete.  2 tracks have embedded art.\nSee the Search folder for the 1 without art.");
  EXPECT_EQ(AlbumArtScanText(1, 0), "Scan complete.  All 1 track has embedded art.");
  EXPECT_EQ(AlbumArtScanText(0, 3),
            "Scan complete.  0 tracks have embedded art.\nSee the Search folder for the 3 without art.");
  // The last two numbers of a track are its id and whether it has art, so the scan should find two
  // with art and report id 2 as the one without.
  device_.tracks = {{"Ann", "First", "One", 1, 1}, {"Bob", "Second", "Two", 2, 0}, {"Cy", "Third", "Three", 3, 1}};
  OptAlbumArt page(device_);
  EXPECT_EQ(page.ArtFile, "cover.jpg");
  RunSheet({&page}, [&](compat::PropertySheet& sheet) {
    page.Click(1273);  // not enabled in the settings yet
    // The refusal comes before the device is touched, so its log is still empty.
    EXPECT_EQ(device_.log, Lines{});
    page.Click(1272);  // stores the value at once
    EXPECT_EQ(Value("JB_EnableAlbumArt"), "1");
    page.Click(1273);
    EXPECT_EQ(page.GetItemText(1275), AlbumArtScanText(2, 1));
    // The bar ends at the number of tracks scanned, with or without art.
    EXPECT_EQ(page.GetPos(1274), 3);
    // The second button clears the device's artwork database, goes through the tracks again and
    // commits, ending in the same message as the plain scan.
    page.Click(1276);
    sheet.PressCancel();
  });
  EXPECT_EQ(Boxes(), (Lines{"Please enable album art support before running this function.", AlbumArtScanText(2, 1),
                            AlbumArtScanText(2, 1)}));
  // One result after two runs: the track without art is not listed twice.
  ASSERT_EQ(theSearchResults.size(), 1u);
  EXPECT_EQ(theSearchResults[0].Id[0], 2);
  // The first entry is the plain scan, which changes nothing on the device. The other three belong
  // to the second button, where the clearing must come before the tracks are read and the commit
  // after them.
  EXPECT_EQ(device_.log, (Lines{"FirstTrack", "ClearArtworkDatabase", "FirstTrack", "CommitChanges"}));
}

TEST_F(OptionPagesTest, AboutShowsTheVersionAndAsksForDriverInformation) {
  OptAbout page(device_);
  RunPage(page, [&](compat::PropertyPage& p) {
    // Finding the name at position 0 tests only the start of the text, so the version behind it
    // can change freely.
    EXPECT_EQ(p.GetItemText(1071).rfind("Pemmet Explorer ", 0), 0u);
    p.Click(1072);
  });
  // The page shows no driver information of its own but passes the request to the device.
  EXPECT_EQ(device_.log, Lines{"ShowInterfaceNotice"});
}

}  // namespace
}  // namespace options_test
