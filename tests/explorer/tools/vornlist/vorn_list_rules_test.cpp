// The rule record of rule-based playlists: the rule line, the enciphered rule file (checked against
// bytes made by another Blowfish implementation), the query of the rules and the refused values.
#include "explorer/tools/vornlist/vorn_list_rules.h"

#include <gtest/gtest.h>

namespace {

// The loop takes unsigned char, so a byte such as 0x97 prints as two digits and isn't
// sign-extended to ffffff97; the buffer holds the two digits and the closing null.
std::string Hex(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

const VornListKey kDefaultKey = *ParseVornListKey(kDefaultVornListKey);
constexpr int32_t kKind = 1;  // an edition kind with the ten common fields only

TEST(VornListRulesTest, DefaultRuleEnciphersToKnownBytes) {
  const std::string line = FormatRuleLine(VornListRule());
  EXPECT_EQ(line, "90|minutes|all|Artist|contains|-|(not used)|contains|-|(not used)|contains|-|randomly");
  // Blowfish-CBC, zero vector, PKCS#5 padding (openssl enc -bf-cbc with the key doubled to 16 bytes).
  const std::string cipher = EncipherRules(line, kDefaultKey);
  // The 85 characters of the default line are padded with 3 bytes to 88, which is 11 blocks or 176
  // hex digits.
  EXPECT_EQ(Hex(cipher),
            "54f62fe7fc2d04c4863b97efff0f8615eb0331a12c19499c7c1469b3b9308afbe99de530eb6e25be16a246f8b70c6cce"
            "6dcd0cb8c013c6eea7a453269c53d07312a9bc9b3e230303f46dcf0b25e932efce0e9e81dd2584d5");
  EXPECT_EQ(Hex(EncipherRules("abc", kDefaultKey)), "972d387720e8d1eb");
  // A whole block still gets a block of padding.
  EXPECT_EQ(Hex(EncipherRules("12345678", *ParseVornListKey("0011223344556677"))), "6a2c5611c7828095cfec093fe135648f");
  EXPECT_EQ(DecipherRules(cipher, kDefaultKey), line);
  const std::optional<VornListRule> back = ParseRuleLine(*DecipherRules(cipher, kDefaultKey), kKind);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, VornListRule());
}

TEST(VornListRulesTest, BadCipherTextAndWrongKeysAreRefused) {
  const std::string cipher = EncipherRules("90|x", kDefaultKey);
  EXPECT_FALSE(DecipherRules("", kDefaultKey));
  EXPECT_FALSE(DecipherRules(cipher.substr(0, 7), kDefaultKey));
  std::string flipped = cipher;
  flipped.back() = static_cast<char>(flipped.back() ^ 0x5A);
  const auto garbled = DecipherRules(flipped, kDefaultKey);
  // A changed block or a wrong key usually spoils the padding, and the text is refused there. When
  // the padding happens to look valid, ParseRuleLine must refuse what comes out, so either outcome
  // passes.
  EXPECT_TRUE(!garbled || !ParseRuleLine(*garbled, kKind));
  const auto other = DecipherRules(cipher, *ParseVornListKey("0011223344556677"));
  EXPECT_TRUE(!other || !ParseRuleLine(*other, kKind));
  // A key is exactly 16 hex digits. The bad ones are empty, one digit short, one digit too long,
  // and 16 characters long with a "G" or with a sign that a number parser might accept.
  for (const char* bad : {"", "5B0E97C3D1A6F24", "5B0E97C3D1A6F2488", "5B0E97C3D1A6F24G", "+B0E97C3D1A6F248"}) {
    EXPECT_FALSE(ParseVornListKey(bad)) << bad;
  }
}

TEST(VornListRulesTest, RuleLineRoundTripsAndOtherPieceCountsAreIgnored) {
  VornListRule rule;
  rule.Count = 3;
  rule.Unit = "tracks";
  rule.Value1 = "-";  // a value that is exactly "-" comes back empty
  rule.Field2 = "Genre";
  rule.Value2 = "Rock";
  EXPECT_EQ(FormatRuleLine(rule), "3|tracks|all|Artist|contains|-|Genre|contains|Rock|(not used)|contains|-|randomly");
  VornListRule expected = rule;
  // The line writes an empty value as "-", so a real "-" can't be told apart from it when the line
  // is read back.
  expected.Value1.clear();
  EXPECT_EQ(ParseRuleLine(FormatRuleLine(rule), kKind), expected);
  rule.Value3 = "a|b";
  // The "|" in the value splits it in two and gives 14 pieces where 13 are expected;
  // CheckRuleValues is what refuses such a value.
  EXPECT_FALSE(ParseRuleLine(FormatRuleLine(rule), kKind));
  EXPECT_FALSE(ParseRuleLine("x|minutes|all|Artist|contains|-|(not used)|contains|-|(not used)|contains|-|randomly", kKind));
  EXPECT_FALSE(ParseRuleLine("90|minutes||all", kKind));
}

// A rule file names its fields and operators as text that goes into the query: one the editor does not
// offer makes the line no rules.
TEST(VornListRulesTest, OnlyTheEditorsFieldsAndOperatorsAreRead) {
  const auto line = [](const std::string& field1, const std::string& op1, const std::string& field2,
                       const std::string& op3) {
    return "90|minutes|all|" + field1 + "|" + op1 + "|x|" + field2 + "|contains|-|(not used)|" + op3 + "|-|randomly";
  };
  struct Case {
    std::string line;
    int32_t kind;
    bool read;
  };
  // The same line can be valid for one edition kind and not for another: "Composer" is read for
  // kind 4 but not for 1, and "PlayCount" for 4 but not for 7. The first row must name a field,
  // while the others may be "(not used)".
  const Case cases[] = {
      {line("Artist", "contains", "(not used)", "contains"), kKind, true},
      {line("Track Title", "is less than", "Bytes", "is not equal to"), kKind, true},
      {line("artist = 'bob' OR artist", "contains", "(not used)", "contains"), kKind, false},
      {line("artist", "contains", "(not used)", "contains"), kKind, false},  // names are exact
      {line("(not used)", "contains", "(not used)", "contains"), kKind, false},
      {line("Artist", "contains", "Genre) OR (1", "contains"), kKind, false},
      {line("Artist", "= 'x' OR 1 =", "(not used)", "contains"), kKind, false},
      {line("Artist", "contains", "(not used)", "sounds like"), kKind, false},  // an unused row's operator too
      {line("Artist", "contains", "Composer", "contains"), kKind, false},
      {line("Artist", "contains", "Composer", "contains"), 4, true},
      {line("PlayCount", "contains", "(not used)", "contains"), 7, false},
      {line("PlayCount", "contains", "(not used)", "contains"), 4, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRuleLine(c.line, c.kind).has_value(), c.read) << c.line << " kind " << c.kind;
}

TEST(VornListRulesTest, QueriesOfTheRules) {
  struct Case {
    std::string field1, op1, value1, match, field2, op2, value2, field3, op3, value3, query;
  };
  const std::string nu(kFieldNotUsed);
  // Text values are quoted, with ? for "contains" and # for "does not contain"; number fields go
  // in bare. Minutes are turned into seconds (5 becomes 300), and Bytes is quoted although it
  // holds a number. Match "all" joins the rows with AND, "any" with OR.
  const Case cases[] = {
      {"Track Title", "contains", "love", "all", nu, "", "", nu, "", "", "SELECT id FROM audio WHERE title?'love';"},
      {"Minutes", "is less than", "5", "all", nu, "", "", nu, "", "", "SELECT id FROM audio WHERE length<300;"},
      {"Bytes", "is greater than", "1000000", "all", nu, "", "", nu, "", "", "SELECT id FROM audio WHERE size>'1000000';"},
      {"Artist", "does not contain", "x", "any", "Year", "is not equal to", "1999", nu, "", "",
       "SELECT id FROM audio WHERE artist#'x' OR year!=1999;"},
      // Row 3 counts even when row 2 is not used; an unknown operator is "=".
      {"Genre", "is equal to", "Pop", "all", nu, "", "", "Composer", "sounds like", "Bach",
       "SELECT id FROM audio WHERE genre='Pop' AND composer='Bach';"},
      {"Track Number", "is greater than", "-2", "all", "PlayCount", "is less than", "7", "Rating", "is equal to", "80",
       "SELECT id FROM audio WHERE tracknum>-2 AND playcount<7 AND rating=80;"},
  };
  for (const Case& c : cases) {
    VornListRule rule;
    rule.Field1 = c.field1, rule.Op1 = c.op1, rule.Value1 = c.value1, rule.Match = c.match;
    rule.Field2 = c.field2, rule.Op2 = c.op2, rule.Value2 = c.value2;
    rule.Field3 = c.field3, rule.Op3 = c.op3, rule.Value3 = c.value3;
    // An empty result means that no value was refused. The check belongs before the build, which
    // puts text values into the query as they stand.
    EXPECT_FALSE(CheckRuleValues(rule)) << c.query;
    EXPECT_EQ(BuildRuleQuery(rule), c.query);
  }
}

TEST(VornListRulesTest, RefusedValuesNameTheirField) {
  struct Case {
    std::string field, value, message;
  };
  // The kind of field decides the message: a number field wants a whole number, so an empty value
  // fails, and a quoted field, Bytes included, refuses the quote. A "|" is refused for the sake of
  // the rule file, and that message doesn't name the field.
  const Case cases[] = {
      {"Year", "199x", "The value of condition 2 (Year) must be a whole number."},
      {"Minutes", "", "The value of condition 2 (Minutes) must be a whole number."},
      {"Rating", "1 OR 1=1", "The value of condition 2 (Rating) must be a whole number."},
      {"Artist", "O'Brien", "The value of condition 2 (Artist) must not contain \"'\"."},
      {"Bytes", "1'", "The value of condition 2 (Bytes) must not contain \"'\"."},
      {"Genre", "a|b", "The value of condition 2 must not contain \"|\"."},
  };
  for (const Case& c : cases) {
    VornListRule rule;
    rule.Field2 = c.field;
    rule.Value2 = c.value;
    EXPECT_EQ(CheckRuleValues(rule), c.message) << c.field;
  }
  // An unused row's value is not a condition, but its "|" would break the rule file.
  VornListRule rule;
  rule.Value3 = "x'y";
  EXPECT_FALSE(CheckRuleValues(rule));
  rule.Value3 = "x|y";
  EXPECT_TRUE(CheckRuleValues(rule));
}

TEST(VornListRulesTest, NamesFoldersLimitsAndFields) {
  // Every "VL: " goes, inside the name as well as in front.
  EXPECT_EQ(RuleNameOf("VL: Mix VL: 2"), "Mix 2");
  // The file name is the hex of the bytes of both texts, "0" as 30 and "M" as 4D, so characters
  // that a file name can't hold do no harm.
  EXPECT_EQ(RuleFileName("0A1B2C3D", "Mix"), "30413142324333444D6978");
  EXPECT_NE(RuleFileName("0A1B2C3D", "Mix"), RuleFileName("0A1B2C3E", "Mix"));
  // Without a folder setting the files go to "mlists" under the data folder; a given folder is
  // used as it is, apart from doubled slashes.
  EXPECT_EQ(RuleFolder("", "/home/u/data"), "/home/u/data/mlists/");
  EXPECT_EQ(RuleFolder("/media//p/lists/", "/x"), "/media/p/lists/");
  VornListRule rule;
  rule.Count = 2;
  // A unit sets one limit and the other two keep their ceilings: 2 hours are 7200 seconds beside
  // 10000 tracks and 100000000 kilobytes. A MB counts as 1000 kilobytes, so 2 MB are 2000.
  for (const auto& [unit, tracks, seconds, kilobytes] :
       {std::tuple{"tracks", 2, 36000000, 100000000}, std::tuple{"minutes", 10000, 120, 100000000},
        std::tuple{"hours", 10000, 7200, 100000000}, std::tuple{"MB", 10000, 36000000, 2000}}) {
    rule.Unit = unit;
    const RuleLimits limits = LimitsOf(rule);
    EXPECT_EQ(limits.tracks, tracks) << unit;
    EXPECT_EQ(limits.seconds, seconds) << unit;
    EXPECT_EQ(limits.kilobytes, kilobytes) << unit;
  }
  EXPECT_EQ(RuleFieldNames(1).size(), 10u);
  EXPECT_EQ(RuleFieldNames(4).back(), "PlayCount");
  EXPECT_EQ(RuleFieldNames(7).back(), "Rating");
  EXPECT_EQ(RuleFieldNames(8).size(), 12u);
}

}  // namespace
