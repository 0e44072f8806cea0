// What one build of the Manager makes of the shared tray window: the player models that get a tray
// icon, the device family it serves, its driver, whether it runs the web server, and the entries of
// its tray menu. The window reads all of it from the profile it is made with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class KernelDriver;

// A row of the model table: one player model with its tray icon.
struct TrayModel {
  std::string Key;          // the model word: MatchesModelName's text and the Open item's name
  std::string DisplayName;  // the tip's and the Connect and Disconnect items' name
  uint32_t Bit;             // its bit of Zev_InstallResult; the icon id is 0x20000000 plus the bit
  int32_t ConnectedIcon;
  int32_t IdleIcon;
  int32_t ModelNumber;      // the first word of the id given to VerifyDevice on Connect
  std::string ClassDigits;  // the last two digits of the model's namespace class id
  bool Browse;              // its menu has the Browse item
  // The icon pair follows the S-series settings (SB_UseIcon_RS10, _RS30S, _R600, _R800, _NP60 of the
  // edition's key, read at every icon update; a later set one overrides an earlier); none set: the
  // pair above.
  bool SeriesIcons = false;

  // The connected and idle icons the model shows now.
  std::pair<int32_t, int32_t> Icons() const;

  // The namespace class id of the model's folder, "{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED44xx}".
  std::string ClassId() const;
};

// Makes the driver of the Manager's device library; null when the program carries none.
using ManagerDriverFactory = std::function<std::unique_ptr<KernelDriver>()>;

struct ManagerProfile {
  std::vector<TrayModel> Models;  // in the order the icons are added
  int32_t FamilyCode;             // the device family whose requests the device serves
  // Makes the driver (empty, or a null result: none) and the first words of the ids its device gets.
  // The program sets it: the build decides which driver it carries.
  ManagerDriverFactory CreateDriver;
  int32_t DriverIdWord;
  int32_t DeviceIdWord;
  bool WebServer;                 // the web server runs beside the device
  std::string ShellHost;          // the program that opens a model's folder (Open, double click)
  // The module name whose edition the Manager runs as (its channel names, settings and texts); empty:
  // the program's own file name.
  std::string Edition;
};

// The profile of this build, the second-generation Oru Manager, without a driver factory.
const ManagerProfile& BuildManagerProfile();
// The classic build's profile (pempdok): the S-series flash players (bit 0x200) and the Zidu (0x400),
// family code 6, no web server, no Browse item.
const ManagerProfile& ClassicManagerProfile();
// The profile of the edition the process runs as (theEdition): the classic one for kind 6, else the
// build's.
const ManagerProfile& EditionManagerProfile();
