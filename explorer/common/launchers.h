// The launcher programs ("ferrow" + a suffix) that run a transfer in a process of their own: which
// Manager, driver, device and memory segment each one connects to, and where it is installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One row of the launcher table: the launcher "ferrow" + Suffix and how it connects.
struct LauncherRow {
  const char* Suffix;
  int32_t Family;      // device family code given to the client's Connect
  int32_t DriverWord;  // first word of the driver KernelId
  int32_t DeviceWord;  // first word of the device KernelId
  bool OpensDevice;    // OpenDevice is requested right after connecting
  int32_t Segment;     // first word of the target memory segment: 0 internal memory, 1 the card
};

// Every row, in table order.
const std::vector<LauncherRow>& LauncherTable();

// The row of the launcher whose path is given: its file name, with a trailing ".exe" dropped, must be
// "ferrow" + a table suffix exactly (case-sensitive). `useCLDriver` is "JB_UseCLDriver": for
// "ferrowj1" a 0 gives family 1 and device word 0.
std::optional<LauncherRow> FindLauncher(std::string_view launcherPath, uint32_t useCLDriver);
// The same with "JB_UseCLDriver" read from the edition key (default 0).
std::optional<LauncherRow> FindLauncher(std::string_view launcherPath);

// Whether the suffix is one of the table's.
bool IsLauncherSuffix(std::string_view suffix);

// The launcher program of a suffix: the installation folder (the edition key's default value) +
// "/bin/ferrow" + suffix (the extension library is the folder's "lib/ferrow/ferrow.so"). std::nullopt when the suffix is not the table's, the edition key cannot be
// opened or it names no installation folder.
std::optional<std::string> LauncherProgramPath(std::string_view suffix);
