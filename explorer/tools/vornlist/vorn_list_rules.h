// The rules of a rule-based playlist ("VL: " playlists): the rule record, its enciphered rule file,
// and the query that the rules stand for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/rule_file_key.h"

inline constexpr std::string_view kVornListPrefix = "VL: ";
inline constexpr std::string_view kFieldNotUsed = "(not used)";

using VornListKey = std::array<uint8_t, 8>;

struct VornListRule {
  int Count = 90;
  std::string Unit = "minutes";
  std::string Match = "all";
  std::string Field1 = "Artist";
  std::string Op1 = "contains";
  std::string Value1;
  std::string Field2 = std::string(kFieldNotUsed);
  std::string Op2 = "contains";
  std::string Value2;
  std::string Field3 = std::string(kFieldNotUsed);
  std::string Op3 = "contains";
  std::string Value3;
  std::string Order = "randomly";

  bool operator==(const VornListRule&) const = default;
};

// The key from 16 hexadecimal digits; nullopt for any other text.
std::optional<VornListKey> ParseVornListKey(std::string_view hex);
// The key of the setting; nullopt when it is missing or malformed.
std::optional<VornListKey> ReadVornListKey();

// The rule line: the 13 fields joined by "|", empty values written as "-".
std::string FormatRuleLine(const VornListRule& rule);
// The record of a rule line: nullopt unless the line splits (empty pieces dropped) into exactly 13
// pieces with an integer first, and its fields and operators are among those the editor offers for
// the edition kind (RuleFieldNames, RuleOperatorNames); values "-" come back empty.
std::optional<VornListRule> ParseRuleLine(std::string_view line, int32_t editionKind);

// Blowfish in CBC mode with a zero initial vector and PKCS#5 padding.
std::string EncipherRules(std::string_view plain, const VornListKey& key);
// nullopt when the bytes are no ciphertext of the key (length, padding).
std::optional<std::string> DecipherRules(std::string_view cipher, const VornListKey& key);

// The rule name of a playlist name: every "VL: " removed.
std::string RuleNameOf(std::string_view playlistName);
// The rule file's name: the upper-case hexadecimal bytes of the device digest followed by the rule name.
std::string RuleFileName(std::string_view deviceDigest, std::string_view ruleName);
// The rule folder ending with '/': the device's folder with doubled separators collapsed, or, when
// the device gives none, `appDataDir` + "/mlists/".
std::string RuleFolder(std::string_view deviceFolder, std::string_view appDataDir);

// The field names of the edition kind: the ten common ones, then "Composer", "Rating" and
// "PlayCount" for kind 4, "Composer" and "Rating" for kinds 7 and 8.
std::vector<std::string> RuleFieldNames(int32_t editionKind);
std::vector<std::string> RuleOperatorNames();

// The first refused value, as a message naming the field: a value holding "'" or "|", or a
// bare-number field whose value is no integer. nullopt when every value may be used.
std::optional<std::string> CheckRuleValues(const VornListRule& rule);

// "SELECT id FROM audio WHERE " + the conditions joined by " AND " or " OR " + ";". Assumes
// CheckRuleValues passed.
std::string BuildRuleQuery(const VornListRule& rule);

// The limits of the rule: tracks, seconds and kilobytes.
struct RuleLimits {
  int64_t tracks = 10000;
  int64_t seconds = 36000000;
  int64_t kilobytes = 100000000;
};
RuleLimits LimitsOf(const VornListRule& rule);
