// The rule editor of a rule-based playlist: shows the stored rules, and on OK fills the playlist from
// the rules' query and saves the rules in the playlist's rule file.
#pragma once

#include <string>

#include "compat/ui/dialog.h"
#include "core/device/kernel_id.h"
#include "explorer/tools/vornlist/vorn_list_rules.h"

class KernelDevice;

inline constexpr int kVornListTemplate = 662;
inline constexpr int kVornCountEdit = 1228;
inline constexpr int kVornUnitCombo = 1219;
inline constexpr int kVornMatchCombo = 1220;
inline constexpr int kVornField1Combo = 1221;
inline constexpr int kVornOp1Combo = 1222;
inline constexpr int kVornValue1Edit = 1010;
inline constexpr int kVornField2Combo = 1223;
inline constexpr int kVornOp2Combo = 1224;
inline constexpr int kVornValue2Edit = 1011;
inline constexpr int kVornField3Combo = 1225;
inline constexpr int kVornOp3Combo = 1226;
inline constexpr int kVornValue3Edit = 1012;
inline constexpr int kVornOrderCombo = 1227;

compat::DialogTemplate VornListTemplate();

// The rule file of the playlist on the device: the rule folder + RuleFileName. The folder is created.
std::string VornListRulePath(KernelDevice& device, const std::string& ruleName);

class VornListEditDialog : public compat::Dialog {
 public:
  // The device is the namespace's (NamespaceDevice).
  VornListEditDialog(const KernelId& playlist, compat::Hwnd parent);

  const VornListRule& Rule() const { return rule_; }
  const std::string& RuleName() const { return ruleName_; }

  // Runs the rules' query and replaces the playlist's tracks: kDone, kNoMatches (the playlist is kept), or
  // kRefused when the player refused the change (the user is told, and whether the playlist is left
  // empty).
  enum class Refill { kDone, kNoMatches, kRefused };
  Refill ApplyRules();
  // Writes the rule file; a failure is shown with the file's path.
  void SaveRules();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
  void OnOK() override;

 private:
  void LoadRules();
  void EnableRows();

  KernelDevice& device_;
  KernelId playlist_;
  std::string ruleName_;
  std::string path_;
  VornListRule rule_;
};

// Runs the editor modally on the playlist.
void RunVornListEditor(const KernelId& playlist);
