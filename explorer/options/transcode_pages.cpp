/*
 * Two option pages for encoding files during transfers. OptVornish lists the codecs found for the
 * audio types and lets the user pick a transfer rule per type; OptTransfersTranscode sets bitrates
 * and qualities. Both constructors load stored values into members, OnInitDialog prepares the
 * controls, and DoDataExchange moves values both ways and writes them to the registry when saving.
 * Transfer rules take another path: a menu choice goes straight to SetTranscodeRule and the list
 * is rebuilt, without waiting for the page to be saved.
 */
#include <algorithm>

#include "compat/ui/menu.h"
#include "compat/ui/ui_services.h"
#include "core/device/audio_type.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "explorer/options/option_pages.h"
#include "explorer/transcode/codec_probe.h"
#include "explorer/transcode/transcode_rules.h"

// Slider scales: a slider's position is an index into its table. OnInitDialog sets the ranges by
// hand, so a table and its maximum there (13, 9 and 5) must change together.
const std::vector<int> kMp3Bitrates = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const std::vector<int> kWmaBitrates = {32, 48, 64, 80, 96, 128, 160, 192, 256, 320};
const std::vector<int> kWmaQualities = {10, 25, 50, 75, 90, 98};

namespace {

using compat::ControlClass;

// Menu entry k gets the command 6000 + k, and OnCommand accepts up to 6100, so 101 entries fit.
// The range lies clear of the control ids on the page.
constexpr int kRuleCommandBase = 6000;
constexpr int kRuleCommandLast = 6100;

compat::DialogTemplate VornishTemplate() {
  return {kOptVornishTemplate,
          "Vornish",
          {
              {1243, ControlClass::kCheckBox, "Enable Vornish during Transfers", compat::kStyleTabStop},
              {1238, ControlClass::kListView, "", 0},
              {1237, ControlClass::kListView, "", 0},
              {1239, ControlClass::kListView, "", 0},
              {1241, ControlClass::kButton, "Reset All Rules to Defaults", 0},
              {1240, ControlClass::kButton, "Help and More Plugins...", 0},
          }};
}

// Sliders and value labels go in pairs whose numbers don't run in step: 1162 with 1170, 1164 with
// 1172, 1182 with 1173 and 1184 with 1174.
compat::DialogTemplate TranscodeTemplate() {
  return {kOptTranscodeTemplate,
          "Vornish::Encoding Options",
          {
              {compat::kIdStatic, ControlClass::kGroupBox, "MP3 Encoding", 0},
              {1159, ControlClass::kRadioButton, "Constant Bitrate", compat::kStyleTabStop},
              {1161, ControlClass::kRadioButton, "Variable Bitrate", 0},
              {1162, ControlClass::kSlider, "", 0},
              {1170, ControlClass::kStatic, "", 0},
              {1164, ControlClass::kSlider, "", 0},
              {1172, ControlClass::kStatic, "", 0},
              {compat::kIdStatic, ControlClass::kGroupBox, "WMA Encoding", 0},
              {1179, ControlClass::kRadioButton, "Constant Bitrate", 0},
              {1181, ControlClass::kRadioButton, "Variable Bitrate", 0},
              {1182, ControlClass::kSlider, "", 0},
              {1173, ControlClass::kStatic, "", 0},
              {1184, ControlClass::kSlider, "", 0},
              {1174, ControlClass::kStatic, "", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Reduce bitrate of files above (Kbps):", 0},
              {1242, ControlClass::kEdit, "", 0},
          }};
}

// A value that is not in the table takes the fallback position, not the nearest one: a stored MP3
// bitrate of 100 gives position 8, which is 128, and the next save writes 128.
int PositionOf(const std::vector<int>& table, int value, int fallback) {
  const auto found = std::find(table.begin(), table.end(), value);
  return found != table.end() ? static_cast<int>(found - table.begin()) : fallback;
}

// The table must not be empty, since the clamp would then have an upper bound of -1.
int TableAt(const std::vector<int>& table, int position) {
  return table[static_cast<std::size_t>(std::clamp(position, 0, static_cast<int>(table.size()) - 1))];
}


}  // namespace

// ---- OptVornish ---------------------------------------------------------------------------------

OptVornish::OptVornish() : compat::PropertyPage(VornishTemplate()) { ReadRegistryDword("Xc2_On", Enabled); }

bool OptVornish::OnInitDialog() {
  struct Codecs {
    int id;
    int width;
    const char* heading;
    int (*find)(int, std::string&);
  };
  for (const Codecs& list : {Codecs{1238, 50, "Installed Decoder", &FindDecoder}, Codecs{1237, 50, "Installed Encoder", &FindEncoder}}) {
    compat::ListViewModel& model = *ListView(list.id);
    model.InsertColumn(0, {"Format", list.width});
    model.InsertColumn(1, {list.heading, 200});
    for (int type = AudioTypeWav; type <= AudioTypeFlac; ++type) {
      std::string name;
      // Types without a codec get no row, so row numbers and types drift apart; the type is kept
      // as the item's data.
      if (list.find(type, name) == 0) continue;
      const int row = model.InsertItem(model.ItemCount(), {{AudioTypeToExtension(type), name}});
      model.SetItemData(row, type);
    }
  }
  compat::ListViewModel& rules = *ListView(1239);
  rules.InsertColumn(0, {"Format", 75});
  rules.InsertColumn(1, {"Vornish Transfer Rule", 200});
  FillRules();
  const bool result = compat::PropertyPage::OnInitDialog();
  // Reads the check box, not Enabled, so it has to come after the box has been set.
  EnableRules();
  return result;
}

void OptVornish::FillRules() {
  compat::ListViewModel& rules = *ListView(1239);
  rules.DeleteAllItems();
  for (int type = AudioTypeWav; type <= AudioTypeFlac; ++type) {
    std::vector<uint32_t> choices;
    int index = 0;
    BuildTranscodeRuleChoices(type, choices, index);
    // Leaves out types that have no rule to choose and keeps the lookup by index below off an
    // empty list.
    if (choices.empty()) continue;
    compat::ListItem item;
    item.texts = {AudioTypeToExtension(type), FormatTranscodeRule(choices[static_cast<std::size_t>(index)])};
    item.image = type;
    item.data = type;
    rules.InsertItem(rules.ItemCount(), std::move(item));
  }
}

void OptVornish::EnableRules() {
  // Taken from the box so that a click counts at once, before Enabled is updated. The codec lists
  // stay as they are.
  const bool on = IsChecked(1243) != 0;
  EnableItem(1239, on);
  EnableItem(1241, on);
}

void OptVornish::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(1243, Enabled);
  if (dx.Saving()) WriteInt("Xc2_On", Enabled);
}

void OptVornish::ShowRuleMenu() {
  const compat::ListViewModel& rules = *ListView(1239);
  const std::vector<int> selected = rules.SelectedItems();
  if (selected.size() != 1) {
    ShowMessage("Please select one rule to change.", compat::kMbIconInformation);
    return;
  }
  // The type comes from the item's data because the row number does not tell it. Type and choices
  // are kept in members, as OnCommand needs them after the menu has closed.
  menuType_ = static_cast<int>(rules.ItemData(selected.front()));
  int index = 0;
  menuChoices_.clear();
  BuildTranscodeRuleChoices(menuType_, menuChoices_, index);
  compat::Menu menu;
  for (std::size_t k = 0; k < menuChoices_.size(); ++k) {
    // A separator uses up a number too, which keeps command ids in step with menuChoices_: for a
    // rule, a separator and a rule the commands are 6000 and 6002.
    if (menuChoices_[k] == kTranscodeRuleSeparator) {
      menu.AppendSeparator();
    } else {
      menu.Append(kRuleCommandBase + static_cast<int>(k), FormatTranscodeRule(menuChoices_[k]),
                  static_cast<int>(k) == index ? compat::kMenuChecked : 0);
    }
  }
  const int command = compat::TrackPopupMenu(menu, Parent());
  if (command != 0) OnCommand(command, compat::kBnClicked);
}

void OptVornish::OnCommand(int id, int code) {
  if (code == compat::kBnClicked && id >= kRuleCommandBase && id <= kRuleCommandLast) {
    const std::size_t k = static_cast<std::size_t>(id - kRuleCommandBase);
    // The accepted id range is wider than a menu may be, so the index is checked against the
    // choices of the last one built.
    if (k < menuChoices_.size()) SetTranscodeRule(menuType_, menuChoices_[k]);
    FillRules();
    return;
  }
  if (code != compat::kBnClicked) return compat::PropertyPage::OnCommand(id, code);
  switch (id) {
    case 1243: EnableRules(); return;
    case 1241:
      ClearTranscodeRules();
      FillRules();
      return;
    case 1240: {
      std::string host;
      ReadRegistryString("URL_VornishHost", host);
      if (host.empty()) {
        ShowMessage("Could not read url for help page from the registry.", compat::kMbIconInformation);
      } else {
        ShellOpenDocument("http://" + host + "/files/vornish.php");
      }
      return;
    }
    default: compat::PropertyPage::OnCommand(id, code);
  }
}

int OptVornish::OnNotify(int id, const compat::NotifyInfo& info) {
  if (id == 1239 && info.code == compat::kNmRClick) ShowRuleMenu();
  return 0;
}

// ---- OptTransfersTranscode ----------------------------------------------------------------------

OptTransfersTranscode::OptTransfersTranscode() : compat::PropertyPage(TranscodeTemplate()) {
  // These match the fallback positions below: 128 is entry 8 of kMp3Bitrates and entry 5 of
  // kWmaBitrates, and 50 is entry 2 of kWmaQualities. A new default has to change in both places.
  int mp3Bitrate = 128, mp3Quality = 4, wmaBitrate = 128, wmaQuality = 50;
  ReadRegistryDword("Xc_MP3_RateMode_CBR", Mp3Cbr);
  ReadRegistryDword("Xc_MP3_RateMode_VBR", Mp3Vbr);
  ReadRegistryDword("Xc_MP3_CBRBitrate", mp3Bitrate);
  ReadRegistryDword("Xc_MP3_VBRQuality", mp3Quality);
  ReadRegistryDword("Xc_WMA_RateMode_CBR", WmaCbr);
  ReadRegistryDword("Xc_WMA_RateMode_VBR", WmaVbr);
  ReadRegistryDword("Xc_WMA_CBRBitrate", wmaBitrate);
  ReadRegistryDword("Xc_WMA_VBRQuality", wmaQuality);
  ReadRegistryDword("Xc2_RThr", Threshold);
  Mp3BitratePos = PositionOf(kMp3Bitrates, mp3Bitrate, 8);
  // The stored quality runs against the slider: a stored 4 is position 5, labelled 60 %, and
  // saving turns it back with 9 - 5 = 4.
  Mp3QualityPos = 9 - std::clamp(mp3Quality, 0, 9);
  WmaBitratePos = PositionOf(kWmaBitrates, wmaBitrate, 5);
  WmaQualityPos = PositionOf(kWmaQualities, wmaQuality, 2);
}

bool OptTransfersTranscode::OnInitDialog() {
  struct Slider {
    int id, max;
  };
  for (const Slider s : {Slider{1162, 13}, Slider{1164, 9}, Slider{1182, 9}, Slider{1184, 5}}) {
    SetRange(s.id, 0, s.max);
    for (int k = 0; k <= s.max; ++k) SetTick(s.id, k);
  }
  const bool result = compat::PropertyPage::OnInitDialog();
  // Both calls read the controls, so they run last, once sliders and radio buttons have their
  // values.
  UpdateLabels();
  ShowSliders();
  return result;
}

void OptTransfersTranscode::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(1159, Mp3Cbr);
  dx.Check(1161, Mp3Vbr);
  dx.SliderPos(1162, Mp3BitratePos);
  dx.SliderPos(1164, Mp3QualityPos);
  dx.Check(1179, WmaCbr);
  dx.Check(1181, WmaVbr);
  dx.SliderPos(1182, WmaBitratePos);
  dx.SliderPos(1184, WmaQualityPos);
  dx.Int(1242, Threshold);
  // The limits are the lowest and highest entries of both bitrate tables.
  dx.MinMaxInt(1242, Threshold, 32, 320);
  if (!dx.Saving()) return;
  WriteInt("Xc_MP3_RateMode_CBR", Mp3Cbr);
  WriteInt("Xc_MP3_RateMode_VBR", Mp3Vbr);
  // The registry holds the bitrates and qualities themselves, not slider positions, so adding an
  // entry to a table does not change what a stored value means.
  WriteInt("Xc_MP3_CBRBitrate", TableAt(kMp3Bitrates, Mp3BitratePos));
  WriteInt("Xc_MP3_VBRQuality", 9 - std::clamp(Mp3QualityPos, 0, 9));
  WriteInt("Xc_WMA_RateMode_CBR", WmaCbr);
  WriteInt("Xc_WMA_RateMode_VBR", WmaVbr);
  WriteInt("Xc_WMA_CBRBitrate", TableAt(kWmaBitrates, WmaBitratePos));
  WriteInt("Xc_WMA_VBRQuality", TableAt(kWmaQualities, WmaQualityPos));
  WriteInt("Xc2_RThr", Threshold);
}

void OptTransfersTranscode::UpdateLabels() {
  // Positions are read from the sliders and not from the members, so the labels can follow a drag
  // before an exchange takes place.
  SetItemText(1170, std::to_string(TableAt(kMp3Bitrates, GetPos(1162))) + " Kbps ");
  SetItemText(1172, std::to_string(GetPos(1164) * 10 + 10) + " % ");
  SetItemText(1173, std::to_string(TableAt(kWmaBitrates, GetPos(1182))) + " Kbps ");
  SetItemText(1174, std::to_string(TableAt(kWmaQualities, GetPos(1184))) + " % ");
}

void OptTransfersTranscode::ShowSliders() {
  const bool mp3Cbr = IsChecked(1159) != 0, mp3Vbr = IsChecked(1161) != 0;
  const bool wmaCbr = IsChecked(1179) != 0, wmaVbr = IsChecked(1181) != 0;
  for (const auto& [id, shown] : {std::pair{1162, mp3Cbr}, {1170, mp3Cbr}, {1164, mp3Vbr}, {1172, mp3Vbr},
                                  {1182, wmaCbr}, {1173, wmaCbr}, {1184, wmaVbr}, {1174, wmaVbr}}) {
    ShowItem(id, shown);
  }
}

void OptTransfersTranscode::OnCommand(int id, int code) {
  if (code == compat::kBnClicked && (id == 1159 || id == 1161 || id == 1179 || id == 1181)) {
    UpdateData(true);
    ShowSliders();
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

int OptTransfersTranscode::OnNotify(int, const compat::NotifyInfo& info) {
  // The labels are refreshed together, so it doesn't matter which slider sent this.
  if (info.code == compat::kNmReleasedCapture) UpdateLabels();
  return 0;
}

void OptTransfersTranscode::OnHScroll(int, int, int) { UpdateLabels(); }
