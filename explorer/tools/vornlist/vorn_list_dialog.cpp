/*
 * Fills a rule-based playlist from up to three conditions that the user edits in a modal dialog.
 * Opening it derives the rule file's path from the device and playlist name, loads the stored rule
 * over a default one and shows it. OK reads the controls back into the same rule, checks the
 * values, runs the query, swaps the playlist's tracks through the device's one track list, and
 * then saves the rule. Parsing, ciphering and query text come from the rules module, which matches
 * the combo texts literally.
 */
#include "explorer/tools/vornlist/vorn_list_dialog.h"

#include <fstream>
#include <iterator>

#include "compat/ui/ui_services.h"
#include "core/device/audio_data.h"
#include "core/device/kernel_device.h"
#include "core/device/sortable_arrays.h"
#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "explorer/session/namespace_device.h"
#include "explorer/common/player_answer.h"
#include "explorer/common/short_digest.h"

using compat::ControlClass;

namespace {

// These texts are stored in the rule and compared by spelling: LimitsOf looks for the units,
// BuildRuleQuery for "any" and ApplyRules for "randomly". A changed caption here must change there
// too, and rule files already saved keep the old text.
constexpr const char* kUnits[] = {"minutes", "hours", "tracks", "MB"};
constexpr const char* kMatches[] = {"all", "any"};
constexpr const char* kOrders[] = {"randomly", "by artist/album/trackname"};

// The control ids of one condition line, so that the three lines can be built, filled and
// exchanged in a loop.
struct Row {
  int field;
  int op;
  int value;
};
// The index must agree with the Field1 to Field3 order of the pointer arrays in DoDataExchange.
constexpr Row kRows[] = {{kVornField1Combo, kVornOp1Combo, kVornValue1Edit},
                         {kVornField2Combo, kVornOp2Combo, kVornValue2Edit},
                         {kVornField3Combo, kVornOp3Combo, kVornValue3Edit}};

}  // namespace

compat::DialogTemplate VornListTemplate() {
  compat::DialogTemplate templ{kVornListTemplate, "Edit VornList:", {}};
  auto add = [&](int id, ControlClass kind, const char* caption, uint32_t style = 0) {
    templ.controls.push_back({id, kind, caption, style});
  };
  const uint32_t list = compat::kStyleDropDownList | compat::kStyleTabStop;
  add(compat::kIdStatic, ControlClass::kStatic, "This VornList should contain:");
  add(kVornCountEdit, ControlClass::kEdit, "", compat::kStyleTabStop);
  add(kVornUnitCombo, ControlClass::kComboBox, "", list);
  add(compat::kIdStatic, ControlClass::kStatic, "of music...");
  add(compat::kIdStatic, ControlClass::kStatic, "...that matches");
  add(kVornMatchCombo, ControlClass::kComboBox, "", list);
  add(compat::kIdStatic, ControlClass::kStatic, "of the following conditions:");
  for (int row = 0; row < 3; ++row) {
    // Lines two and three start with operator and value disabled, as they may be unused;
    // EnableRows corrects this once the rule is loaded.
    const uint32_t disabled = row == 0 ? 0 : compat::kStyleDisabled;
    add(kRows[row].field, ControlClass::kComboBox, "", list);
    add(kRows[row].op, ControlClass::kComboBox, "", list | disabled);
    add(kRows[row].value, ControlClass::kEdit, "", compat::kStyleTabStop | disabled);
  }
  add(compat::kIdStatic, ControlClass::kStatic, "...and is sorted");
  add(kVornOrderCombo, ControlClass::kComboBox, "", list);
  add(compat::kIdOk, ControlClass::kButton, "OK", compat::kStyleTabStop);
  add(compat::kIdCancel, ControlClass::kButton, "Cancel", compat::kStyleTabStop);
  return templ;
}

// The application data folder is asked for only when the device names no folder of its own. The
// device digest becomes part of the file name, so equal playlist names on two devices get
// different files in a shared folder.
std::string VornListRulePath(KernelDevice& device, const std::string& ruleName) {
  const std::string deviceFolder = device.GetVornListFolder();
  const std::string folder = RuleFolder(deviceFolder, deviceFolder.empty() ? AppDataFolder() : std::string());
  CreateDirectoryTree(folder);
  return folder + RuleFileName(ShortDigest(device.GetDeviceId()), ruleName);
}

VornListEditDialog::VornListEditDialog(const KernelId& playlist, compat::Hwnd parent)
    : compat::Dialog(VornListTemplate(), parent), device_(NamespaceDevice()), playlist_(playlist) {}

// The order matters: the playlist name gives the rule name, which gives the path that LoadRules
// reads, and the combos are filled before UpdateData(false) so that the rule's texts can be found
// in them.
bool VornListEditDialog::OnInitDialog() {
  ruleName_ = RuleNameOf(device_.GetPlaylistName(playlist_));
  SetCaption("Edit VornList - " + ruleName_);
  for (const char* unit : kUnits) AddString(kVornUnitCombo, unit);
  for (const char* match : kMatches) AddString(kVornMatchCombo, match);
  for (const char* order : kOrders) AddString(kVornOrderCombo, order);
  const std::vector<std::string> fields = RuleFieldNames(theEdition.Kind);
  for (int row = 0; row < 3; ++row) {
    // Only lines two and three offer the "not used" entry, which is why UsedConditions can take
    // the first condition without a test.
    if (row > 0) AddString(kRows[row].field, std::string(kFieldNotUsed));
    for (const std::string& field : fields) AddString(kRows[row].field, field);
    for (const std::string& op : RuleOperatorNames()) AddString(kRows[row].op, op);
  }
  rule_ = VornListRule();
  path_ = VornListRulePath(device_, ruleName_);
  LoadRules();
  UpdateData(false);
  EnableRows();
  return true;
}

// A missing key or file, a failed decipher or a refused line leaves rule_ as it was, so the dialog
// then opens with the default rule.
void VornListEditDialog::LoadRules() {
  const std::optional<VornListKey> key = ReadVornListKey();
  std::ifstream in(path_, std::ios::binary);
  if (!key || !in) return;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::optional<std::string> plain = DecipherRules(bytes, *key);
  if (!plain) return;
  if (std::optional<VornListRule> rule = ParseRuleLine(*plain, theEdition.Kind)) rule_ = std::move(*rule);
}

// Serves both directions: UpdateData(false) shows rule_, UpdateData(true) reads the controls into
// it. The count must lie between 1 and 9999.
void VornListEditDialog::DoDataExchange(compat::DataExchange& dx) {
  dx.Int(kVornCountEdit, rule_.Count);
  dx.MinMaxInt(kVornCountEdit, rule_.Count, 1, 9999);
  dx.ComboText(kVornUnitCombo, rule_.Unit);
  dx.ComboText(kVornMatchCombo, rule_.Match);
  std::string* fields[] = {&rule_.Field1, &rule_.Field2, &rule_.Field3};
  std::string* ops[] = {&rule_.Op1, &rule_.Op2, &rule_.Op3};
  std::string* values[] = {&rule_.Value1, &rule_.Value2, &rule_.Value3};
  for (int row = 0; row < 3; ++row) {
    dx.ComboText(kRows[row].field, *fields[row]);
    dx.ComboText(kRows[row].op, *ops[row]);
    dx.Text(kRows[row].value, *values[row]);
  }
  dx.ComboText(kVornOrderCombo, rule_.Order);
}

void VornListEditDialog::EnableRows() {
  for (int row = 1; row < 3; ++row) {
    const bool used = GetItemText(kRows[row].field) != kFieldNotUsed;
    EnableItem(kRows[row].op, used);
    EnableItem(kRows[row].value, used);
  }
}

void VornListEditDialog::OnCommand(int id, int code) {
  if (code == compat::kCbnSelChange && (id == kVornField2Combo || id == kVornField3Combo)) {
    // EnableRows looks at the controls themselves; this call brings rule_ in line with them as
    // well.
    UpdateData(true);
    EnableRows();
    return;
  }
  compat::Dialog::OnCommand(id, code);
}

// Values are checked before the query is built, because BuildRuleQuery inserts them as they are. A
// query without matches still saves the rule and closes the dialog; only a refusal keeps it open.
void VornListEditDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (const std::optional<std::string> refused = CheckRuleValues(rule_)) {
    ShowMessage(*refused, compat::kMbIconWarning);
    return;
  }
  // A refused refill keeps the dialog open: the user may try again or cancel.
  if (ApplyRules() == Refill::kRefused) return;
  SaveRules();
  EndDialog(compat::kIdOk);
}

VornListEditDialog::Refill VornListEditDialog::ApplyRules() {
  const std::string query = BuildRuleQuery(rule_);
  SortableKernelIdArray ids(&device_);
  KernelId id;
  for (int32_t more = device_.RunQuery(query.c_str(), id); more != 0; more = device_.NextQueryResult(id)) {
    ids.push_back(id);
  }
  // Returning before the track list is touched is what keeps the old tracks when nothing matches.
  if (ids.empty()) {
    ShowMessage("Conditions produced no matches.", compat::kMbIconInformation);
    return Refill::kNoMatches;
  }
  if (rule_.Order == "randomly") {
    ids.Shuffle();
  } else {
    ids.SortByColumn(-1);
  }
  const RuleLimits limits = LimitsOf(rule_);
  std::vector<KernelId> taken;
  int64_t kilobytes = 0;
  int64_t seconds = 0;
  for (const KernelId& track : ids) {
    _AUDIODATA record;
    device_.GetTrackInfo(track, record);
    // Each track is rounded down to whole kilobytes before adding: 5,000,000 bytes count as 4882.
    kilobytes += static_cast<uint32_t>(record.Size) / 1024;
    seconds += record.Length;
    // The first track that would pass a limit ends the selection, and later shorter ones are not
    // tried. With 10 minutes (600 seconds) and tracks of 250, 300 and 200 seconds, the third makes
    // 750, so two are taken.
    if (static_cast<int64_t>(taken.size()) + 1 > limits.tracks || seconds > limits.seconds ||
        kilobytes > limits.kilobytes) {
      break;
    }
    taken.push_back(track);
  }
  // The device has a single track list, used first to name the tracks to remove and then those to
  // add, so it is cleared before each use.
  device_.ClearTrackList();
  KernelId entry;
  for (int32_t more = device_.FirstPlaylistTrack(playlist_, entry); more != 0;
       more = device_.NextPlaylistTrack(playlist_, entry)) {
    device_.AddToTrackList(entry);
  }
  const std::string name = device_.GetPlaylistName(playlist_);
  if (!PlayerTook(device_.RemoveListedTracksFromPlaylist(playlist_),
                  "Could not refill playlist " + name + ": its tracks are kept.")) {
    return Refill::kRefused;
  }
  device_.ClearTrackList();
  for (const KernelId& track : taken) device_.AddToTrackList(track);
  // With nothing taken, for instance when the first track alone passes the limit, the add is
  // skipped and 0 stands for success; the playlist ends up empty.
  const int32_t added = taken.empty() ? 0 : device_.AddListedTracksToPlaylist(playlist_);
  // Refreshed before the answer is judged, since the old tracks are gone even if the add was
  // refused.
  RefreshExplorerViews();
  if (!PlayerTook(added, "Could not refill playlist " + name + ": it is left empty.")) return Refill::kRefused;
  return Refill::kDone;
}

void VornListEditDialog::SaveRules() {
  const std::optional<VornListKey> key = ReadVornListKey();
  bool saved = false;
  if (key) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    const std::string bytes = EncipherRules(FormatRuleLine(rule_), *key);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only at that point still shows in the
    // stream state tested next.
    out.close();
    saved = static_cast<bool>(out);
  }
  if (!saved) ShowMessage("Could not save the VornList rules to " + path_ + ".", compat::kMbIconWarning);
}

void RunVornListEditor(const KernelId& playlist) {
  VornListEditDialog dialog(playlist, GetMessageOwnerWnd());
  dialog.DoModal();
}
