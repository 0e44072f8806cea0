/*
 * Supplies three pages of the Manager's option sheets: general switches, device icons and the
 * about text. The two settings pages read the stored values into members when constructed, and
 * DoDataExchange moves them between members and controls. It serves both directions, and only a
 * saving pass goes on to write the settings back. Tables tie control ids to setting names, so the
 * templates and the tables have to agree on the ids.
 */
#include "manager/app/option_pages.h"

#include <array>

#include "core/util/edition.h"
#include "core/util/settings.h"
#include "core/util/version.h"
#include "manager/web/edition_web.h"

namespace {

using compat::ControlClass;

// Binds a check box to its stored setting and, through a pointer to member, to the COptionGeneral
// field between them, so one loop can serve all rows.
struct Setting {
  int control;
  const char* name;
  int COptionGeneral::*member;
};

// Control ids count only within their own dialog: 1015 and 1021 stand for other controls on the
// devices page. The template hides and disables 1015, but its row still takes part, so its value
// is read and written with the others.
constexpr std::array<Setting, 4> kGeneralSettings = {{
    {1014, "Gen_DisableQuoDokCloseConfirm", &COptionGeneral::DisableCloseConfirm},
    {1015, "Gen_Tx_EnableContextMenu", &COptionGeneral::EnableContextMenu},
    {1021, "Gen_DisableManagerTimeout", &COptionGeneral::DisableManagerTimeout},
    {1026, "Gen_DisableSystrayProgress", &COptionGeneral::DisableSystrayProgress},
}};

struct IconChoice {
  int control;
  const char* name;
  int icon_index;
};

// The position of a row is also its index in UseIcon, so reordering rows is harmless only while
// every loop uses that same index. Row 2, for example, joins control 1020, UseIcon[2],
// SB_UseIcon_R600 and icon index 20.
constexpr std::array<IconChoice, 5> kIconChoices = {{
    {1018, "SB_UseIcon_RS10", 17},
    {1019, "SB_UseIcon_RS30S", 19},
    {1020, "SB_UseIcon_R600", 20},
    {1021, "SB_UseIcon_R800", 21},
    {1022, "SB_UseIcon_NP60", 22},
}};

compat::DialogTemplate GeneralTemplate() {
  return {161,
          "General",
          {
              {1014, ControlClass::kCheckBox, "Do not ask to confirm when exiting Manager.", compat::kStyleTabStop},
              {1015, ControlClass::kCheckBox, "Enable Shell Context Menu Integration (experimental).",
               compat::kStyleHidden | compat::kStyleDisabled},
              {1021, ControlClass::kCheckBox, "Increase Explorer-Manager communications timeout.", 0},
              {compat::kIdStatic, ControlClass::kStatic,
               "Try this when connecting ends with \"timed out while counting\" errors.", 0},
              {1026, ControlClass::kCheckBox, "Do not show Connect/Disconnect progress window.", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Try this when the connect progress window hangs.", 0},
          }};
}

compat::DialogTemplate DevicesTemplate() {
  return {170,
          "Oru Devices",
          {
              {compat::kIdStatic, ControlClass::kGroupBox, "Pemmet SB Edition", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Display the following icon for SB Edition:", 0},
              {1018, ControlClass::kRadioButton, "Oru S10/S50", compat::kStyleTabStop},
              {1019, ControlClass::kRadioButton, "Oru Sport S30S/S35S", 0},
              {1020, ControlClass::kRadioButton, "Roz 600", 0},
              {1021, ControlClass::kRadioButton, "Oru 800/900", 0},
              {1022, ControlClass::kRadioButton, "Strider psa[play 60/120", 0},
              {compat::kIdStatic, ControlClass::kGroupBox, "Varaz and Zuri Editions", 0},
              {1015, ControlClass::kCheckBox, "Enable Tag-Based Navigation Folders (Experimental)", 0},
          }};
}

// Control 1071 gets its text from CManagerOptionAbout::DoDataExchange.
compat::DialogTemplate AboutTemplate() {
  return {522,
          "About",
          {
              {1071, ControlClass::kStatic, "", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Copyright Tollwick Software. All rights reserved.", 0},
              {compat::kIdStatic, ControlClass::kStatic,
               "This program uses Crypto++ (Boost Software License 1.0) and zlib with minizip (zlib License).", 0},
          }};
}

}  // namespace

COptionGeneral::COptionGeneral() : compat::PropertyPage(GeneralTemplate()) {
  for (const Setting& s : kGeneralSettings) ReadRegistryDword(s.name, this->*s.member);
}

void COptionGeneral::DoDataExchange(compat::DataExchange& dx) {
  for (const Setting& s : kGeneralSettings) dx.Check(s.control, this->*s.member);
  // A loading pass ends here. Without this return, merely showing the page would write the
  // settings.
  if (!dx.Saving()) return;
  for (const Setting& s : kGeneralSettings) WriteRegistryDword(s.name, this->*s.member);
}

COptionDevOru::COptionDevOru() : compat::PropertyPage(DevicesTemplate()) {
  for (std::size_t i = 0; i < kIconChoices.size(); ++i) ReadRegistryDword(kIconChoices[i].name, UseIcon[i]);
  ReadRegistryDword("Zev_AlwaysLib", AlwaysLibrary);
}

void COptionDevOru::DoDataExchange(compat::DataExchange& dx) {
  for (std::size_t i = 0; i < kIconChoices.size(); ++i) dx.Check(kIconChoices[i].control, UseIcon[i]);
  // Handled apart from the table because this check box has no icon index to register.
  dx.Check(1015, AlwaysLibrary);
  if (!dx.Saving()) return;
  for (std::size_t i = 0; i < kIconChoices.size(); ++i) WriteRegistryDword(kIconChoices[i].name, UseIcon[i]);
  WriteRegistryDword("Zev_AlwaysLib", AlwaysLibrary);
  // Runs after the settings are stored and registers the icon of a choice whose value is 1: with
  // UseIcon[3] at 1, icon index 21. If no choice is 1, the registered icon stays as it was.
  for (std::size_t i = 0; i < kIconChoices.size(); ++i) {
    if (UseIcon[i] == 1) RegisterDefaultIcon(kSbEditionClassId, kIconChoices[i].icon_index);
  }
}

// The version line is put together once here, so each exchange only has to hand over the finished
// string.
CManagerOptionAbout::CManagerOptionAbout(KernelDevice* device)
    : compat::PropertyPage(AboutTemplate()),
      VersionText(theEdition.ManagerTitle + " " + GetOwnVersionString()),
      Device(device) {}

void CManagerOptionAbout::DoDataExchange(compat::DataExchange& dx) { dx.Text(1071, VersionText); }
