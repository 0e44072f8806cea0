/*
 * Three option pages for transfers: general behaviour, tag handling and an advanced page. Their
 * constructors read stored values and put a default in place of an out-of-range pause or an empty
 * text. DoDataExchange then moves the values both ways and writes them when the exchange is a
 * saving one. The two tag pages share their ATM rows through AtmControls, AtmSettings and
 * AtmCommand and write the same registry values, so the page saved last decides them.
 */
#include "compat/ui/ui_services.h"
#include "core/device/audio_type.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "core/util/utf8.h"
#include "explorer/options/option_pages.h"
#include "explorer/transcode/transcode_rules.h"

namespace {

using compat::ControlClass;


// Control ids belong to their page and are reused on others: 1139 is a check box here and a radio
// button on the Tag Handling page.
compat::DialogTemplate TransfersTemplate() {
  return {kOptTransfersTemplate,
          "Transfers",
          {
              {1131, ControlClass::kCheckBox, "Insert pause of", compat::kStyleTabStop},
              {1132, ControlClass::kEdit, "", 0},
              {compat::kIdStatic, ControlClass::kStatic, "seconds between files copied to the PC.", 0},
              {1137, ControlClass::kCheckBox, "Do not recurse into sub-folders.", 0},
              {1139, ControlClass::kCheckBox, "Close the transfer dialog when done.", 0},
              {1152, ControlClass::kCheckBox, "...except when files are skipped.", 0},
              {1251, ControlClass::kListView, "", compat::kStyleCheckBoxes},
          }};
}

// The ATM rows of both ATM pages, with the group that the advanced page hides.
std::vector<compat::ControlTemplate> AtmControls(const std::string& label, bool overwriteHidden) {
  const uint32_t hidden = overwriteHidden ? compat::kStyleHidden : 0;
  std::vector<compat::ControlTemplate> controls = {
      {compat::kIdStatic, ControlClass::kStatic, label, 0},
      {1116, ControlClass::kEdit, "", 0},
      {1113, ControlClass::kButton, "Default List", 0},
      {1117, ControlClass::kCheckBox, "Use folder names when the file name has too few fields.", 0},
      {compat::kIdStatic, ControlClass::kStatic, "Default album:", 0},
      {1118, ControlClass::kEdit, "", 0},
      {1119, ControlClass::kCheckBox, "Write tag edits back to the source file.", 0},
      {1120, ControlClass::kCheckBox, "as an ID3v1 tag", 0},
      {1121, ControlClass::kCheckBox, "as an ID3v2 tag", 0},
  };
  // These rows are added just for the advanced page, and there they are hidden. That page's
  // exchange passes over 1114 and 1115, so their state is neither loaded nor stored.
  if (overwriteHidden) {
    controls.push_back({compat::kIdStatic, ControlClass::kGroupBox, "Overwrite", hidden});
    controls.push_back({1114, ControlClass::kCheckBox, "Overwrite existing tags", hidden});
    controls.push_back({1115, ControlClass::kCheckBox, "Overwrite existing files", hidden});
  }
  return controls;
}

compat::DialogTemplate TagHandlingTemplate() {
  std::vector<compat::ControlTemplate> controls = {
      {1139, ControlClass::kRadioButton, "Use Advanced Transfer Management (options below).", compat::kStyleTabStop},
      {1140, ControlClass::kRadioButton, "Prompt user when tag is incomplete.", 0},
      {1141, ControlClass::kRadioButton, "Skip file when tag is incomplete.", 0},
      {1142, ControlClass::kRadioButton, "Fill incomplete tag fields with:", 0},
      {1059, ControlClass::kEdit, "", 0},
      {1143, ControlClass::kButton, "Tag Help", 0},
      {1048, ControlClass::kCheckBox, "Skip files with corrupt tags. (slower)", 0},
      {compat::kIdStatic, ControlClass::kStatic, "Transfer to PC file name format:", 0},
      {1134, ControlClass::kEdit, "", 0},
      {1135, ControlClass::kButton, "Use Default", 0},
      {compat::kIdStatic, ControlClass::kStatic, kTemplateLegend, 0},
      {1114, ControlClass::kCheckBox, "Write tag edits made on the player into files copied to the PC.", 0},
  };
  // Passing false matters here: the overwrite rows contain a 1114 of their own, which would clash
  // with the check box 1114 above.
  for (auto& control : AtmControls("Enter a list of characters to break filenames into tag fields:", false))
    controls.push_back(control);
  return {kOptTagHandlingTemplate, "Tag Handling", std::move(controls)};
}

compat::DialogTemplate AdvancedTemplate() {
  return {kOptTransfersAdvancedTemplate, "Transfers::Advanced Mode",
          AtmControls("Enter a list of characters Quorvix will use to break filenames into tag fields:", true)};
}


}  // namespace

// ---- OptTransfers -------------------------------------------------------------------------------

OptTransfers::OptTransfers() : compat::PropertyPage(TransfersTemplate()) {
  ReadRegistryDword("Gen_Tx2PC_PauseEnable", PauseEnable);
  ReadRegistryDword("Gen_Tx2PC_PauseLength", PauseLength);
  ReadRegistryDword("Gen_Tx_DisableRecursion", DisableRecursion);
  ReadRegistryDword("Gen_Tx_AutoCloseDialog", AutoClose);
  ReadRegistryDword("Gen_Tx_DialogStayOpenOnSkips", StayOpenOnSkips);
  ReadRegistryDword("Gen_Tx_SkipData", SkipData);
  // A pause outside 1 to 7 is reset, not clamped: a stored 12 becomes 1, not 7. The range has to
  // agree with the limits given in DoDataExchange.
  if (PauseLength <= 0 || PauseLength > 7) PauseLength = 1;
}

bool OptTransfers::OnInitDialog() {
  compat::ListViewModel& list = *ListView(1251);
  list.InsertColumn(0, {"Excluded File Types", 200});
  list.InsertItem(0, {{kDataFilesRow}});
  // The mask restricts the change to the check box state. DoDataExchange finds the row again by
  // its text, so both places must use kDataFilesRow.
  list.SetItemState(0, SkipData != 0 ? compat::kItemChecked : compat::kItemUnchecked, compat::kStateImageMask);
  return compat::PropertyPage::OnInitDialog();
}

void OptTransfers::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(1131, PauseEnable);
  dx.Check(1137, DisableRecursion);
  dx.Check(1139, AutoClose);
  dx.Check(1152, StayOpenOnSkips);
  dx.Int(1132, PauseLength);
  dx.MinMaxInt(1132, PauseLength, 1, 7);
  EnableItem(1132, IsChecked(1131) != 0);
  if (!dx.Saving()) return;
  WriteInt("Gen_Tx2PC_PauseEnable", PauseEnable);
  WriteInt("Gen_Tx2PC_PauseLength", PauseLength);
  WriteInt("Gen_Tx_DisableRecursion", DisableRecursion);
  WriteInt("Gen_Tx_AutoCloseDialog", AutoClose);
  WriteInt("Gen_Tx_DialogStayOpenOnSkips", StayOpenOnSkips);
  const compat::ListViewModel& list = *ListView(1251);
  for (int row = 0; row < list.ItemCount(); ++row) {
    if (list.ItemText(row, 0) != kDataFilesRow) continue;
    // The list isn't covered by the exchange calls above, so its tick is read by hand, and just
    // when saving.
    SkipData = list.Checked(row) ? 1 : 0;
    WriteInt("Gen_Tx_SkipData", SkipData);
  }
  // No page shows the audio types: the exclusions of the types this edition can transfer are cleared.
  for (int type = AudioTypeWav; type <= AudioTypeFlac; ++type) {
    // With the extension "mp3" this tests "file.MP3" and clears Gen_Tx_SkipMP3. Types for which
    // IsTransferableFile gives 0 keep their stored value.
    const std::string ext = utf8::ToUpper(AudioTypeToExtension(type));
    if (IsTransferableFile("file." + ext) != 0) WriteRegistryDword("Gen_Tx_Skip" + ext, 0);
  }
}

void OptTransfers::OnCommand(int id, int code) {
  if (id == 1131 && code == compat::kBnClicked) {
    EnableItem(1132, IsChecked(1131) != 0);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

// ---- The ATM values -----------------------------------------------------------------------------

void AtmSettings::Read() {
  ReadRegistryString("ATM_DelimiterList", Delimiters);
  ReadRegistryDword("ATM_UseFolders", UseFolders);
  ReadRegistryString("ATM_DefaultAlbum", DefaultAlbum);
  ReadRegistryDword("ATM_TWB_Enable", WriteBack);
  ReadRegistryDword("ATM_TWB_UseV1", WriteV1);
  ReadRegistryDword("ATM_TWB_UseV2", WriteV2);
  // An empty text counts as not set. Write stores a cleared field as it is, and the default comes
  // back at the next Read.
  if (Delimiters.empty()) Delimiters = kDefaultDelimiters;
  if (DefaultAlbum.empty()) DefaultAlbum = kDefaultAlbum;
}

// Works for either tag page, which passes itself in as the dialog. It moves values without storing
// them; the page calls Write when the exchange is a saving one.
void AtmSettings::Exchange(compat::Dialog& dialog, compat::DataExchange& dx) {
  dx.Text(1116, Delimiters);
  dx.Check(1117, UseFolders);
  dx.Text(1118, DefaultAlbum);
  dx.Check(1119, WriteBack);
  dx.Check(1120, WriteV1);
  dx.Check(1121, WriteV2);
  // Has to follow the exchange of 1119: on loading, the box shows the stored value only after
  // that, and the two ID3 boxes depend on it.
  const bool on = dialog.IsChecked(1119) != 0;
  dialog.EnableItem(1120, on);
  dialog.EnableItem(1121, on);
}

void AtmSettings::Write() const {
  WriteRegistryString("ATM_DelimiterList", Delimiters);
  WriteInt("ATM_UseFolders", UseFolders);
  WriteRegistryString("ATM_DefaultAlbum", DefaultAlbum);
  WriteInt("ATM_TWB_Enable", WriteBack);
  WriteInt("ATM_TWB_UseV1", WriteV1);
  WriteInt("ATM_TWB_UseV2", WriteV2);
}

namespace {

// The handlers both ATM pages share; true when `id` was one of them.
bool AtmCommand(compat::Dialog& dialog, int id, int code) {
  if (code != compat::kBnClicked) return false;
  if (id == 1119) {
    // Repeats the switching done in Exchange, so that the two ID3 boxes follow a click without
    // waiting for the next exchange.
    const bool on = dialog.IsChecked(1119) != 0;
    dialog.EnableItem(1120, on);
    dialog.EnableItem(1121, on);
    return true;
  }
  return id == 1113;  // "Default List" does nothing
}

}  // namespace

// ---- OptVazevevTagHandling ----------------------------------------------------------------------

OptVazevevTagHandling::OptVazevevTagHandling() : compat::PropertyPage(TagHandlingTemplate()) {
  // The four radio buttons are stored as four separate flags instead of one number, so another
  // button needs its own entry in the constructor, the template and both halves of DoDataExchange.
  ReadRegistryDword("JB_Tx_UseATM", UseAtm);
  ReadRegistryDword("JB_Tx_ITagPrompt", ITagPrompt);
  ReadRegistryDword("JB_Tx_ITagSkip", ITagSkip);
  ReadRegistryDword("JB_Tx_ITagFill", ITagFill);
  ReadRegistryString("JB_Tx_ITagFillWith", FillWith);
  ReadRegistryString("JB_Tx2PC_FilenameFormat", Tx2PcTemplate);
  ReadRegistryDword("JB_EnableTimedTagReads", TimedTagReads);
  ReadRegistryDword("JB_Tx2PC_TagWriteBack", Tx2PcWriteBack);
  Atm.Read();
  if (FillWith.empty()) FillWith = kDefaultFillText;
  if (Tx2PcTemplate.empty()) Tx2PcTemplate = kDefaultTx2PcTemplate;
}

void OptVazevevTagHandling::DoDataExchange(compat::DataExchange& dx) {
  Atm.Exchange(*this, dx);
  dx.Check(1139, UseAtm);
  dx.Check(1140, ITagPrompt);
  dx.Check(1141, ITagSkip);
  dx.Check(1142, ITagFill);
  dx.Text(1059, FillWith);
  dx.Text(1134, Tx2PcTemplate);
  dx.Check(1048, TimedTagReads);
  dx.Check(1114, Tx2PcWriteBack);
  if (!dx.Saving()) return;
  Atm.Write();
  WriteInt("JB_Tx_UseATM", UseAtm);
  WriteInt("JB_Tx_ITagPrompt", ITagPrompt);
  WriteInt("JB_Tx_ITagSkip", ITagSkip);
  WriteInt("JB_Tx_ITagFill", ITagFill);
  WriteRegistryString("JB_Tx_ITagFillWith", FillWith);
  WriteRegistryString("JB_Tx2PC_FilenameFormat", Tx2PcTemplate);
  WriteInt("JB_EnableTimedTagReads", TimedTagReads);
  WriteInt("JB_Tx2PC_TagWriteBack", Tx2PcWriteBack);
  // This is a warning after the fact: the template has been stored by now. The test is
  // case-sensitive and accepts ".%C" anywhere, so "a.%C" passes while "a" and "a.%c" bring up the
  // message.
  if (Tx2PcTemplate.find(".%C") == std::string::npos) {
    ShowMessage("Your transfer to PC filename format template does not include\na filename extension.\n\nYou should go "
                "back and add \".%C\" to the end of your template.",
                compat::kMbIconWarning);
  }
}

void OptVazevevTagHandling::OnCommand(int id, int code) {
  // Shared controls are offered first; what AtmCommand doesn't claim is tried against the page's
  // own buttons and then goes to the base class.
  if (AtmCommand(*this, id, code)) return;
  if (code == compat::kBnClicked && id == 1135) {
    // Changes the member and the edit field but not the registry, which is written at the next
    // save.
    Tx2PcTemplate = kDefaultTx2PcTemplate;
    SetItemText(1134, Tx2PcTemplate);
    return;
  }
  if (code == compat::kBnClicked && id == 1143) {
    std::string address;
    ReadRegistryString("URL_Help", address);
    // The order counts: both reads fill the same string, so the tagging address has to come last
    // to win over the general one.
    ReadRegistryString("URL_HelpTagging", address);
    ShellOpenDocument(address);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

// ---- OptTransfersAdvanced -----------------------------------------------------------------------

OptTransfersAdvanced::OptTransfersAdvanced() : compat::PropertyPage(AdvancedTemplate()) { Atm.Read(); }

// This page has no values beyond the shared ones, so Exchange and Write do the whole job.
void OptTransfersAdvanced::DoDataExchange(compat::DataExchange& dx) {
  Atm.Exchange(*this, dx);
  if (dx.Saving()) Atm.Write();
}

// The base class sees a command only if AtmCommand has not claimed it, so a shared button is not
// handled twice.
void OptTransfersAdvanced::OnCommand(int id, int code) {
  if (!AtmCommand(*this, id, code)) compat::PropertyPage::OnCommand(id, code);
}
