// What the Send-To entry makes of its two arguments: the paths it was given, the launcher that
// called it (which Manager, driver, device and memory segment to use: explorer/common/launchers.h),
// and the list files among the paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "explorer/common/launchers.h"

// Splits the paths argument at every double quote; each piece that holds anything but white space is
// one path, kept unchanged (blanks included). One unquoted path therefore stays whole.
std::vector<std::string> SplitSendToArguments(std::string_view text);

// The paths once the list files among them are read (step by step as the Send-To entry takes them):
// a single audio list or staging queue is replaced by its lines; then a single data list is replaced
// by its lines after the first, which gives the target folder word and data mode. Any other paths
// are kept as they are. A list that is read is deleted.
struct SendToPaths {
  std::vector<std::string> Paths;
  bool DataMode = false;
  uint32_t TargetFolderWord = 0;
  bool ListUnreadable = false;  // a list could not be taken: "Transfer setup found no files."
};
SendToPaths TakeSendToLists(std::vector<std::string> paths);

inline constexpr const char* kNoFilenamesMessage = "Send To did not receive any filenames.";
inline constexpr const char* kListUnreadableMessage = "Transfer setup found no files.";
inline constexpr const char* kInvalidLauncherMessage = "Send To was called with an invalid command-line:\n";
