#include "manager/app/manager_profile.h"

#include "manager/app/kernel_driver.h"

std::string TrayModel::ClassId() const { return "{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED44" + ClassDigits + "}"; }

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
  };
  return profile;
}
