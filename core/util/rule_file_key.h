// The key of the rule files of rule-based playlists: a setting of the edition key holding 8 bytes as
// 16 hexadecimal digits. Installation writes the default when the setting is missing.
#pragma once

#include <string_view>

inline constexpr std::string_view kVornListKeySetting = "Vrn_RuleFileKey";
inline constexpr std::string_view kDefaultVornListKey = "5B0E97C3D1A6F248";
