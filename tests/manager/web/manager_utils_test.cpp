/*
 * Pins down the text conversions between HTML entities, plain characters and |name| URL codes,
 * plus the stripping and replacing helpers. Table tests run each row through one function and
 * print the input on failure. The later tests chain functions, since the order of the steps
 * decides what survives a round trip.
 */
#include "manager/web/manager_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(UnescapeHtml, OnePassPerEntityInOrder) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The &amp; pass comes first: "&amp;lt;" turns into "&lt;" and then "<", while "&amp;amp;" stops
  // at "&amp;" because that pass is not repeated.
  const Case cases[] = {
      {"&amp;lt;", "<"},       {"&amp;amp;", "&amp;"}, {"a &lt;b&gt; &amp; c", "a <b> & c"},
      {"&gt;&lt;", "><"},      {"&amp;gt;", ">"},      {"&quot;x&#39;", "\"x'"},
      {"", ""},                {"&lt", "&lt"},         {"&amp;#39;", "'"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeHtml(c.in), c.out) << c.in;
}

TEST(UrlCodes, EncodeTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A bare & passes through; the entity is what becomes |amp|, so text has to be HTML-escaped
  // before encoding.
  const Case cases[] = {
      {"a &amp; b=c?", "a |amp| b|eq|c|qmark|"},
      {"a & b", "a & b"},
      {"x+y#", "x|plus|y|hash|"},
      {"it's \"so\"", "it|quote|s |dquote|so|dquote|"},
      {"&amp;amp;", "|amp|amp;"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeUrlCodes(c.in), c.out) << c.in;
}

TEST(UrlCodes, DecodeTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"x|plus|y|hash|", "x+y#"},
      {"|foo|", "|foo|"},
      {"|amp||eq||qmark||quote||dquote|", "&=?'\""},
      {"|plus", "|plus"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeUrlCodes(c.in), c.out) << c.in;
}

TEST(UrlCodes, RoundTripUnescapesOnlyTheAmpersand) {
  EXPECT_EQ(DecodeUrlCodes(EncodeUrlCodes("a &amp;lt; b")), "a &lt; b");
  EXPECT_EQ(DecodeUrlCodes(EncodeUrlCodes(EscapeHtmlText("R&B <live> = \"1+1\"?"))),
            "R&B &lt;live&gt; = &quot;1+1&quot;?");
}

TEST(OutsideText, EscapedAndStripped) {
  EXPECT_EQ(EscapeHtmlText("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
  // Quotes too: a value printed inside an attribute cannot end it.
  EXPECT_EQ(EscapeHtmlText("\" onmouseover=alert(1) x='"), "&quot; onmouseover=alert(1) x=&#39;");
  EXPECT_EQ(UnescapeHtml(EscapeHtmlText("it's \"<b>\" & more")), "it's \"<b>\" & more");
  // The literal is split because \x7f followed directly by d would be read as one longer hex
  // escape.
  EXPECT_EQ(StripControlCharacters("a\r\nb\tc\x7f" "d"), "abcd");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

}  // namespace
