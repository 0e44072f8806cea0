/*
 * Holds the fixed profiles of the two Manager builds, picks one by the edition's kind, and derives
 * a model's class id and icon pair. Each profile is a constant built on first use and shared by
 * reference, with an empty driver factory, so a caller that needs a driver fills in its own copy.
 */
#include "manager/app/manager_profile.h"

#include "core/util/edition.h"
#include "core/util/settings.h"
#include "manager/app/kernel_driver.h"

// Digits "60" give an id ending in C3C8DBED4460.
std::string TrayModel::ClassId() const { return "{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED44" + ClassDigits + "}"; }

std::pair<int32_t, int32_t> TrayModel::Icons() const {
  if (!SeriesIcons) return {ConnectedIcon, IdleIcon};
  static constexpr struct {
    const char* setting;
    int32_t connected, idle;
  } kPairs[] = {{"SB_UseIcon_RS10", 166, 167}, {"SB_UseIcon_RS30S", 172, 173}, {"SB_UseIcon_R600", 174, 175},
                {"SB_UseIcon_R800", 176, 177}, {"SB_UseIcon_NP60", 178, 179}};
  // The loop runs to the end, so the last set entry wins: with RS10 and R800 both set, the pair is
  // 176 and 177.
  std::pair<int32_t, int32_t> icons{ConnectedIcon, IdleIcon};
  for (const auto& pair : kPairs) {
    uint32_t set = 0;
    ReadRegistryDword(pair.setting, set);
    if (set != 0) icons = {pair.connected, pair.idle};
  }
  return icons;
}

const ManagerProfile& ClassicManagerProfile() {
  static const ManagerProfile profile = {
      .Models =
          {
              {"SB", "Vir OD", 0x200, 172, 173, 0, "60", false, true},
              {"Zidu", "Oru Zidu", 0x400, 187, 188, 1, "61", false},
          },
      .FamilyCode = 6,
      .CreateDriver = {},
      .DriverIdWord = 0,
      .DeviceIdWord = 0,
      .WebServer = false,
      .ShellHost = "ferrow-shell",
      .Edition = {},
  };
  return profile;
}

const ManagerProfile& EditionManagerProfile() {
  // The kind is read at each call, so theEdition must be initialised before the choice means
  // anything.
  return theEdition.Kind == 6 ? ClassicManagerProfile() : BuildManagerProfile();
}

const ManagerProfile& BuildManagerProfile() {
  static const ManagerProfile profile = {
      .Models =
          {
              {"Dovev", "Oru Dovev", 0x20000, 201, 202, 5, "66", true},
              {"Zezuv", "Oru Zezuv", 0x10000, 199, 200, 4, "65", false},
              {"Dazazi", "Oru Dazazi", 0x8000, 197, 198, 3, "64", false},
              {"Zuri", "Oru Zuri", 0x4000, 195, 196, 2, "63", false},
              {"Varaz", "Oru Varaz", 0x2000, 193, 194, 1, "62", false},
          },
      .FamilyCode = 9,
      .CreateDriver = {},
      .DriverIdWord = 5,
      .DeviceIdWord = 0,
      .WebServer = true,
      .ShellHost = "ferrow-shell",
      .Edition = {},
  };
  return profile;
}
