/*
 * Checks the text conversions between raw strings, HTML and URL arguments, mostly with tables of
 * input and expected output. Each table loop prints the failing input, so a bad row can be told
 * from the others. Round trips are tested next to single directions because not every encoder is
 * undone exactly by its decoder.
 */
#include "manager/web/text_escaping.h"

#include <gtest/gtest.h>

namespace {

TEST(UnescapeHtml, OnePassIsTheReverseOfEscapeHtmlText) {
  struct Case {
    const char* in;
    const char* out;
  };
  // An escaped entity comes back as the entity's text, not as the character it names.
  const Case cases[] = {
      {"&amp;lt;", "&lt;"},    {"&amp;amp;", "&amp;"}, {"a &lt;b&gt; &amp; c", "a <b> & c"},
      {"&gt;&lt;", "><"},      {"&amp;gt;", "&gt;"},   {"&quot;x&#39;", "\"x'"},
      {"", ""},                {"&lt", "&lt"},         {"&amp;#39;", "&#39;"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeHtml(c.in), c.out) << c.in;
  // These strings are raw text even where they look escaped: "&lt;" becomes "&amp;lt;" and must
  // return as "&lt;", not "<".
  for (const char* raw : {"&lt;", "Guns N' Roses", "a&amp;b \"#1\" <x> 50%", "&#39;&&;"}) {
    EXPECT_EQ(UnescapeHtml(EscapeHtmlText(raw)), raw) << raw;
  }
}

TEST(UrlArgument, CodedThenPercentEncodedFromTheRawText) {
  struct Case {
    const char* in;
    const char* out;
  };
  // An apostrophe first becomes |quote|, then its bars become %7C. Characters without a code, such
  // as % and /, are only percent-encoded.
  const Case cases[] = {
      {"Bo'", "Bo%7Cquote%7C"},
      {"Guns N' Roses", "Guns%20N%7Cquote%7C%20Roses"},
      {"a&b=c?#+\"", "a%7Camp%7Cb%7Ceq%7Cc%7Cqmark%7C%7Chash%7C%7Cplus%7C%7Cdquote%7C"},
      {"50% <x>/y", "50%25%20%3Cx%3E%2Fy"},
      {"\xC3\x84rger", "%C3%84rger"},
      {"a-b_c.d~", "a-b_c.d~"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeUrlArgument(c.in), c.out) << c.in;
}

TEST(UrlCodes, EncodeTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only "&amp;" becomes |amp|; a bare & stays.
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
  // Unknown names and unclosed codes pass through unchanged.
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
  // "R&amp;B" travels as "R|amp|B" and returns as "R&B", while "&lt;" keeps its bare ampersand and
  // stays escaped.
  EXPECT_EQ(DecodeUrlCodes(EncodeUrlCodes(EscapeHtmlText("R&B <live> = \"1+1\"?"))),
            "R&B &lt;live&gt; = &quot;1+1&quot;?");
}

TEST(OutsideText, EscapedAndStripped) {
  EXPECT_EQ(EscapeHtmlText("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
  // Quotes too: a value printed inside an attribute cannot end it.
  EXPECT_EQ(EscapeHtmlText("\" onmouseover=alert(1) x='"), "&quot; onmouseover=alert(1) x=&#39;");
  EXPECT_EQ(UnescapeHtml(EscapeHtmlText("it's \"<b>\" & more")), "it's \"<b>\" & more");
  EXPECT_EQ(StripControlCharacters("a\r\nb\tc\x7f" "d"), "abcd");
  // Matching runs from the left without overlap; an empty search string changes nothing.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

}  // namespace
