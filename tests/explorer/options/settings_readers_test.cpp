// The values the option pages write are the ones the rest of the extension reads: every page is shown
// and saved, then each written value is looked for, under its name, in the code that uses it; the
// encoder settings, the working folder and the conversion switch are read back through their readers.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/device/audio_type.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "explorer/options/option_sheet.h"
#include "explorer/transcode/transcode_rules.h"
#include "tests/explorer/options/options_harness.h"

namespace options_test {
namespace {

namespace fs = std::filesystem;

std::string Source(const std::string& file) {
  std::ifstream in(fs::path(FERROW_SOURCE_DIR) / file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Reader {
  const char* name;
  const char* file;
  const char* form;  // how the file names it, when not "NAME" itself
};

// Who reads what the pages write.
const Reader kReaders[] = {
    {"Gen_Tx_SkipData", "explorer/transfer/path_expansion.cpp", nullptr},
    {"Gen_Tx_SkipMP3", "explorer/transfer/path_expansion.cpp", "\"Gen_Tx_Skip\" + ext"},
    {"Gen_Tx_DisableRecursion", "explorer/transfer/path_expansion.cpp", nullptr},
    {"JB_Tx_ITagFill", "explorer/transfer/tag_policy.cpp", nullptr},
    {"JB_Tx_ITagFillWith", "explorer/transfer/tag_policy.cpp", nullptr},
    {"JB_Tx_ITagSkip", "explorer/transfer/tag_policy.cpp", nullptr},
    {"JB_EnableTimedTagReads", "explorer/transfer/tag_policy.cpp", nullptr},
    {"JB_Tx_UseATM", "explorer/transfer/transfer_engine.cpp", nullptr},
    {"Xc2_RThr", "explorer/transfer/transfer_conversion.cpp", nullptr},
    {"ATM_TWB_Enable", "explorer/transfer/transfer_manager_audio.cpp", nullptr},
    {"ATM_TWB_UseV1", "explorer/transfer/transfer_manager_audio.cpp", nullptr},
    {"ATM_TWB_UseV2", "explorer/transfer/transfer_manager_audio.cpp", nullptr},
    {"ATM_DelimiterList", "explorer/tags/path_tags.cpp", nullptr},
    {"ATM_UseFolders", "explorer/tags/path_tags.cpp", nullptr},
    {"ATM_DefaultAlbum", "explorer/tags/path_tags.cpp", nullptr},
    {"JB_Tx_SyncFolderList", "explorer/transfer/synchronisation.cpp", nullptr},
    {"JB_Tx_SyncLogging", "explorer/transfer/synchronisation.cpp", nullptr},
    {"Xc2_On", "explorer/transcode/transcode_rules.cpp", nullptr},
    {"Xc_MP3_RateMode_VBR", "explorer/transcode/transcode_rules.cpp", "\"_RateMode_VBR\""},
    {"Xc_MP3_CBRBitrate", "explorer/transcode/transcode_rules.cpp", "\"_CBRBitrate\""},
    {"Xc_MP3_VBRQuality", "explorer/transcode/transcode_rules.cpp", "\"_VBRQuality\""},
    {"Gen_Tx2PC_PauseEnable", "explorer/transfer/copy_to_pc.cpp", nullptr},
    {"Gen_Tx2PC_PauseLength", "explorer/transfer/copy_to_pc.cpp", nullptr},
    {"JB_Tx2PC_TagWriteBack", "explorer/transfer/copy_to_pc.cpp", nullptr},
    {"JB_Tx2PC_FilenameFormat", "core/player/track_names.cpp", nullptr},
    {"Gen_EnableSpreadsheetView", "explorer/shell/view/view_commands.cpp", nullptr},
    {"Gen_EnableFullRowSelect", "explorer/shell/view/view_commands.cpp", nullptr},
    {"Gen_SpreadsheetColor", "explorer/shell/view/view_list.cpp", nullptr},
    {"Gen_TrackDefaultAction", "explorer/shell/view/view_open.cpp", nullptr},
    {"Gen_Acc_RightPaneAutoFocus", "explorer/shell/view/shell_view.cpp", nullptr},
    {"Gen_TempPath", "core/util/paths.cpp", nullptr},
    {"Gen_Tx_AutoCloseDialog", "explorer/transfer/transfer_dialog.cpp", nullptr},
    {"Gen_Tx_DialogStayOpenOnSkips", "explorer/transfer/transfer_dialog.cpp", nullptr},
    {"JB_TrackDisplayFormat", "core/player/track_names.cpp", nullptr},
    {"JB_Tx_DisableAskAutoPlaylistCreation", "explorer/transfer/auto_playlists.cpp", nullptr},
    {"JB_Tx_OverwritePlaylists", "explorer/transfer/transfer_manager.cpp", nullptr},
    {"N2_HideFMTuner", "explorer/shell/namespace/folder_builder.cpp", nullptr},
    {"JB_EnableAlbumArt", "explorer/shell/commands/tag_commands.cpp", nullptr},
};

class SettingsReadersTest : public OptionsTest {
 protected:
  // Every page of a sheet visited, changed where a test below reads the value back, and saved.
  void SaveEveryPage() {
    theEdition.InitFromPath("vantrelpw.so");
    world_.Store().CreateKey(theEdition.RegistryRoot);
    device_.FamilyCode = 1;
    device_.DriverId = KernelId(0);
    OptionSheetPages pages(device_);
    OptTransfersAdvanced advanced;
    std::vector<compat::PropertyPage*> shown = pages.Shown();
    shown.push_back(&advanced);
    const fs::path work = world_.Root() / "work";
    fs::create_directories(work);
    RunSheet(shown, [&](compat::PropertySheet& sheet) {
      pages.General.EditText(1095, work.string());
      for (int k = 1; k < sheet.PageCount(); ++k) ASSERT_TRUE(sheet.SetActivePage(k)) << k;
      ASSERT_TRUE(sheet.SetActivePage(static_cast<int>(std::find(shown.begin(), shown.end(), &pages.Transcode) - shown.begin())));
      pages.Transcode.Click(1161);
      pages.Transcode.Scroll(1164, compat::kSbThumbPosition, 7);
      ASSERT_TRUE(sheet.SetActivePage(static_cast<int>(std::find(shown.begin(), shown.end(), &pages.Vornish) - shown.begin())));
      pages.Vornish.Click(1243);
      ASSERT_TRUE(sheet.PressOK());
    });
  }
};

TEST_F(SettingsReadersTest, EveryValueThePagesWriteIsReadUnderItsName) {
  SaveEveryPage();
  const auto written = Values();
  for (const Reader& reader : kReaders) {
    EXPECT_EQ(written.count(reader.name), 1u) << reader.name << " is not written by a page";
    const std::string form = reader.form != nullptr ? reader.form : "\"" + std::string(reader.name) + "\"";
    EXPECT_NE(Source(reader.file).find(form), std::string::npos) << reader.file << " does not read " << reader.name;
  }
  // The excluded types are read under their upper-case extension.
  EXPECT_NE(Source("explorer/transfer/path_expansion.cpp").find("utf8::ToUpper(ext)"), std::string::npos);
}

TEST_F(SettingsReadersTest, TextsAreWrittenAsTextsAndEverythingElseAsNumbers) {
  SaveEveryPage();
  const std::set<std::string> texts = {"Gen_TempPath", "Gen_ExtBrowserPath", "JB_Tx_ITagFillWith",
                                       "JB_Tx2PC_FilenameFormat", "ATM_DelimiterList", "ATM_DefaultAlbum",
                                       "JB_TrackDisplayFormat", "JB_Tx_SyncPath", "JB_Tx_SyncFolderList",
                                       "JB_Tx2PC_SyncPath", "N2_CardReaderPath", "JB_AlbumArtFilename"};
  const auto values = world_.Store().List(theEdition.RegistryRoot);
  ASSERT_TRUE(values.has_value());
  std::set<std::string> seenTexts;
  for (const auto& [name, value] : *values) {
    if (texts.count(name) != 0) {
      EXPECT_EQ(value.type, compat::SettingType::Text) << name;
      seenTexts.insert(name);
    } else {
      EXPECT_EQ(value.type, compat::SettingType::Number) << name;
    }
  }
  EXPECT_EQ(seenTexts, texts);
}

TEST_F(SettingsReadersTest, TheReadersTakeWhatThePagesWrote) {
  SaveEveryPage();
  // The encoder of MP3 on VBR with the LAME quality the slider gave (position 7: quality 2).
  const EncoderSettings mp3 = ReadEncoderSettings(AudioTypeMp3);
  EXPECT_TRUE(mp3.Vbr);
  EXPECT_EQ(mp3.Value, 2);
  const EncoderSettings wma = ReadEncoderSettings(AudioTypeWma);
  EXPECT_FALSE(wma.Vbr);
  EXPECT_EQ(wma.Value, 128);
  // The working folder the page kept is the one the working-folder service uses.
  EXPECT_EQ(GetTempFolder(), (world_.Root() / "work").string() + "/");
  // Conversion is on: a type with a converting rule may go to the player.
  EXPECT_EQ(Value("Xc2_On"), "1");
}

}  // namespace
}  // namespace options_test
