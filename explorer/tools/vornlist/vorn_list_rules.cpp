/*
 * Turns a playlist rule into its stored form and back, and into the query and limits that fill the
 * playlist. For storage, a rule becomes one line of 13 pieces split by '|', enciphered with a key
 * from the settings; reading reverses this and refuses a line whose fields or operators the editor
 * would not offer. For use, CheckRuleValues has to pass before BuildRuleQuery, which pastes the
 * values into the text unescaped. The field and operator tables drive the editor's lists, the
 * checks and the query alike.
 */
#include "explorer/tools/vornlist/vorn_list_rules.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>

#include "core/util/paths.h"
#include "core/util/settings.h"

namespace {

// Ties the name shown and stored to the query column; `number` decides whether a value must be a
// whole number and goes into the query without quotes.
struct FieldColumn {
  std::string_view name;
  std::string_view column;
  bool number;
};

// The order counts: RuleFieldNames offers the first ten entries in every edition and adds the last
// three by edition. A new field placed among the first ten would push another out.
constexpr FieldColumn kFields[] = {
    {"Artist", "artist", false},     {"Album", "album", false},      {"Track Number", "tracknum", true},
    {"Track Title", "title", false}, {"Genre", "genre", false},      {"Year", "year", true},
    {"Minutes", "length", true},     {"Bitrate", "bitrate", true},   {"Bytes", "size", false},
    {"Comment", "comment", false},   {"Composer", "composer", false}, {"Rating", "rating", true},
    {"PlayCount", "playcount", true},
};

// The first text is shown and stored, the second goes into the query, where '?' and '#' express
// the two "contain" tests.
constexpr std::pair<std::string_view, std::string_view> kOperators[] = {
    {"contains", "?"},     {"does not contain", "#"}, {"is equal to", "="},
    {"is not equal to", "!="}, {"is less than", "<"},  {"is greater than", ">"},
};

const FieldColumn* FindField(std::string_view name) {
  for (const FieldColumn& field : kFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The column of a field name: the fixed ones, else the name lower-cased.
std::string ColumnOf(std::string_view name) {
  if (const FieldColumn* field = FindField(name)) return std::string(field->column);
  std::string column(name);
  for (char& c : column) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return column;
}

bool IsNumberField(std::string_view name) {
  const FieldColumn* field = FindField(name);
  return field != nullptr && field->number;
}

std::string_view SqlOperator(std::string_view name) {
  for (const auto& [text, op] : kOperators) {
    if (text == name) return op;
  }
  return "=";
}

// The whole text must be a number that fits 64 bits: "-3" is taken, while "", "12a", "+3" and " 3"
// give nullopt.
std::optional<int64_t> ParseInteger(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Points into the rule it was made from, so it must not outlive that rule. `row` counts from 1, as
// the messages to the user do.
struct Condition {
  int row;
  const std::string* field;
  const std::string* op;
  const std::string* value;
};

// The first condition is always in use, so the result is never empty and the query's WHERE always
// has something after it.
std::vector<Condition> UsedConditions(const VornListRule& rule) {
  std::vector<Condition> used{{1, &rule.Field1, &rule.Op1, &rule.Value1}};
  if (rule.Field2 != kFieldNotUsed) used.push_back({2, &rule.Field2, &rule.Op2, &rule.Value2});
  if (rule.Field3 != kFieldNotUsed) used.push_back({3, &rule.Field3, &rule.Op3, &rule.Value3});
  return used;
}

}  // namespace

// Takes exactly 16 hex digits, two for each key byte: "0A" gives 10. Testing `ptr` as well refuses
// a pair such as "4G", where parsing stops after one valid digit.
std::optional<VornListKey> ParseVornListKey(std::string_view hex) {
  if (hex.size() != 16) return std::nullopt;
  VornListKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
    if (ec != std::errc() || ptr != hex.data() + 2 * i + 2) return std::nullopt;
    key[i] = static_cast<uint8_t>(value);
  }
  return key;
}

// The setting is not tested here: a text that is not a well-formed key gives nullopt, and callers
// then neither load nor save rules.
std::optional<VornListKey> ReadVornListKey() {
  std::string hex;
  ReadRegistryString(kVornListKeySetting, hex);
  return ParseVornListKey(hex);
}

// Writes the count and twelve more pieces in the order that ParseRuleLine reads by index, so both
// must change together. An empty value is written as "-", so that no value leaves an empty piece
// between two bars. CheckRuleValues keeps '|' out of the values, which would otherwise shift the
// pieces after it.
std::string FormatRuleLine(const VornListRule& r) {
  auto value = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  std::string line = std::to_string(r.Count);
  for (const std::string& piece : {r.Unit, r.Match, r.Field1, r.Op1, value(r.Value1), r.Field2, r.Op2, value(r.Value2),
                                   r.Field3, r.Op3, value(r.Value3), r.Order}) {
    line += '|';
    line += piece;
  }
  return line;
}

std::optional<VornListRule> ParseRuleLine(std::string_view line, int32_t editionKind) {
  std::vector<std::string> pieces;
  if (SplitTokens(line, "|", pieces) != 13) return std::nullopt;
  const std::optional<int64_t> count = ParseInteger(pieces[0]);
  // The bounds are tested before the narrowing to int, so a larger number is refused rather than
  // wrapped.
  if (!count || *count < INT32_MIN || *count > INT32_MAX) return std::nullopt;
  auto value = [](std::string& text) { return text == "-" ? std::string() : std::move(text); };
  VornListRule r;
  r.Count = static_cast<int>(*count);
  r.Unit = pieces[1];
  r.Match = pieces[2];
  r.Field1 = pieces[3];
  r.Op1 = pieces[4];
  r.Value1 = value(pieces[5]);
  r.Field2 = pieces[6];
  r.Op2 = pieces[7];
  r.Value2 = value(pieces[8]);
  r.Field3 = pieces[9];
  r.Op3 = pieces[10];
  r.Value3 = value(pieces[11]);
  r.Order = pieces[12];
  // The names go into the query: only those the editor offers are taken.
  const std::vector<std::string> fields = RuleFieldNames(editionKind);
  const std::vector<std::string> operators = RuleOperatorNames();
  const auto offered = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (!offered(fields, r.Field1)) return std::nullopt;
  for (const std::string* field : {&r.Field2, &r.Field3}) {
    if (*field != kFieldNotUsed && !offered(fields, *field)) return std::nullopt;
  }
  // Operators are checked on unused conditions too, so those lines must carry a valid operator
  // name. Unit, match and order are not checked: an unknown match joins with AND, and an unknown
  // unit sets no limit in LimitsOf.
  for (const std::string* op : {&r.Op1, &r.Op2, &r.Op3}) {
    if (!offered(operators, *op)) return std::nullopt;
  }
  return r;
}

// The filter pads to whole 8-byte blocks and adds a full block when the text already fits, so 16
// bytes become 24. DecipherRules must use the same mode, starting block and key.
std::string EncipherRules(std::string_view plain, const VornListKey& key) {
  const uint8_t iv[CryptoPP::Blowfish::BLOCKSIZE] = {};
  CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Encryption cipher(key.data(), key.size(), iv);
  std::string out;
  // Passing true pumps all the data through during construction, so `out` is complete on return.
  // The source owns the filters made with new, while `cipher` is only referenced and has to
  // outlive them.
  CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size(), true,
                                new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out)));
  return out;
}

std::optional<std::string> DecipherRules(std::string_view bytes, const VornListKey& key) {
  // Ciphered text is never empty and always whole blocks, so a truncated file is mostly caught
  // here.
  if (bytes.empty() || bytes.size() % CryptoPP::Blowfish::BLOCKSIZE != 0) return std::nullopt;
  try {
    const uint8_t iv[CryptoPP::Blowfish::BLOCKSIZE] = {};
    CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Decryption cipher(key.data(), key.size(), iv);
    std::string out;
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size(), true,
                                  new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out)));
    return out;
  } catch (const CryptoPP::Exception&) {
    return std::nullopt;
  }
}

std::string RuleNameOf(std::string_view playlistName) {
  std::string name(playlistName);
  // Removes the prefix wherever it occurs, not just at the start, and resumes the search at the
  // place of the last removal.
  for (std::size_t at = name.find(kVornListPrefix); at != std::string::npos; at = name.find(kVornListPrefix, at)) {
    name.erase(at, kVornListPrefix.size());
  }
  return name;
}

// Hex keeps characters such as '/' in a playlist name out of the file name: digest "A1" with rule
// "Mix" gives "41314D6978". The unsigned char keeps bytes above 127 at two digits.
std::string RuleFileName(std::string_view deviceDigest, std::string_view ruleName) {
  std::string text = std::string(deviceDigest) + std::string(ruleName);
  std::string hex;
  for (unsigned char c : text) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", c);
    hex += pair;
  }
  return hex;
}

// The result ends with '/', so a file name can be appended directly. Runs of slashes shrink to
// one, so "/media//lists/" gives "/media/lists/".
std::string RuleFolder(std::string_view deviceFolder, std::string_view appDataDir) {
  std::string folder = deviceFolder.empty() ? std::string(appDataDir) + "/mlists/" : std::string(deviceFolder) + "/";
  std::string collapsed;
  for (char c : folder) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed += c;
  }
  return collapsed;
}

// Also decides which stored rules can be loaded: ParseRuleLine refuses a rule on PlayCount unless
// the edition kind is 4.
std::vector<std::string> RuleFieldNames(int32_t editionKind) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 10; ++i) names.emplace_back(kFields[i].name);
  if (editionKind == 4 || editionKind == 7 || editionKind == 8) names.emplace_back("Composer");
  if (editionKind == 4 || editionKind == 7 || editionKind == 8) names.emplace_back("Rating");
  if (editionKind == 4) names.emplace_back("PlayCount");
  return names;
}

std::vector<std::string> RuleOperatorNames() {
  std::vector<std::string> names;
  for (const auto& entry : kOperators) names.emplace_back(entry.first);
  return names;
}

std::optional<std::string> CheckRuleValues(const VornListRule& rule) {
  const std::string* values[] = {&rule.Value1, &rule.Value2, &rule.Value3};
  // All three values are tested for '|', even those of unused conditions, because FormatRuleLine
  // stores them all.
  for (int row = 0; row < 3; ++row) {
    if (values[row]->find('|') != std::string::npos) {
      return "The value of condition " + std::to_string(row + 1) + " must not contain \"|\".";
    }
  }
  for (const Condition& c : UsedConditions(rule)) {
    const std::string where = "The value of condition " + std::to_string(c.row) + " (" + *c.field + ")";
    if (IsNumberField(*c.field)) {
      if (!ParseInteger(*c.value)) return where + " must be a whole number.";
    } else if (c.value->find('\'') != std::string::npos) {
      return where + " must not contain \"'\".";
    }
  }
  return std::nullopt;
}

// For example, Artist "is equal to" Abba and Minutes "is greater than" 5, matching all, gives
// "SELECT id FROM audio WHERE artist='Abba' AND length>300;".
std::string BuildRuleQuery(const VornListRule& rule) {
  const std::string joiner = rule.Match == "any" ? " OR " : " AND ";
  std::string conditions;
  for (const Condition& c : UsedConditions(rule)) {
    if (!conditions.empty()) conditions += joiner;
    conditions += ColumnOf(*c.field);
    conditions += SqlOperator(*c.op);
    // The length column is compared in seconds, so minutes are multiplied by 60.
    if (*c.field == "Minutes") {
      conditions += std::to_string(ParseInteger(*c.value).value_or(0) * 60);
    } else if (IsNumberField(*c.field)) {
      conditions += *c.value;
    } else {
      conditions += "'" + *c.value + "'";
    }
  }
  return "SELECT id FROM audio WHERE " + conditions + ";";
}

// Sets only the limit of the chosen unit and leaves the others at their defaults: 2 hours give
// 7200 seconds, 3 MB give 3000 kilobytes. Widening to 64 bits before multiplying keeps a large
// stored count from overflowing.
RuleLimits LimitsOf(const VornListRule& rule) {
  RuleLimits limits;
  if (rule.Unit == "tracks") limits.tracks = rule.Count;
  else if (rule.Unit == "minutes") limits.seconds = int64_t{rule.Count} * 60;
  else if (rule.Unit == "hours") limits.seconds = int64_t{rule.Count} * 3600;
  else if (rule.Unit == "MB") limits.kilobytes = int64_t{rule.Count} * 1000;
  return limits;
}
