// The variables a skin page starts with.
#include "manager/web/page_variables.h"

#include <gtest/gtest.h>

#include "manager/web/http_request.h"
#include "testsupport/memory_device.h"

namespace {

// Each line in headers must bring its own \r\n, as the helper adds just the blank line that ends
// the head. The local address supplies hostname when no Host header is given.
HttpRequest MakeRequest(const std::string& url, const std::string& headers = "") {
  HttpRequest request;
  std::string head = "GET " + url + " HTTP/1.1\r\n" + headers + "\r\n";
  request.Parse(head.data(), head.size());
  request.SetLocalAddress("127.0.0.1", 8048);
  return request;
}

TEST(PageVariablesTest, QueryArguments) {
  struct Case {
    const char* query;
    TemplateVariables expected;
  };
  // An argument yields two variables: its name holds the HTML-escaped value, and name_passable
  // holds a form fit to go back into a URL. For "First+%26+Last", decoding gives "First & Last",
  // so the first is "First &amp; Last"; the second codes & as |amp| and then percent-escapes the
  // bars and spaces. An argument without "=" sets nothing, an empty name is kept, and the last
  // duplicate wins.
  const Case cases[] = {
      {"/p?a=1&b=x+y", {{"a", "1"}, {"a_passable", "1"}, {"b", "x y"}, {"b_passable", "x%20y"}}},
      {"/p?t=|lt|", {{"t", "|lt|"}, {"t_passable", "%7Clt%7C"}}},
      {"/p?t=<b>", {{"t", "&lt;b&gt;"}, {"t_passable", "%3Cb%3E"}}},
      {"/p?t=|amp||qmark|", {{"t", "&amp;?"}, {"t_passable", "%7Camp%7C%7Cqmark%7C"}}},
      // Split before the percent escapes are decoded: an escaped "&" or "=" stays in its value.
      {"/p?t=First+%26+Last&u=a%3Db%25", {{"t", "First &amp; Last"}, {"t_passable", "First%20%7Camp%7C%20Last"},
                                         {"u", "a=b%"}, {"u_passable", "a%7Ceq%7Cb%25"}}},
      {"/p?%74=1", {{"t", "1"}, {"t_passable", "1"}}},
      {"/p?x", {}},
      {"/p?=v", {{"", "v"}, {"_passable", "v"}}},
      {"/p?a=1&a=2&&", {{"a", "2"}, {"a_passable", "2"}}},
      {"/p?a=b=c", {{"a", "b=c"}, {"a_passable", "b%7Ceq%7Cc"}}},
      // Quotes are escaped: a value printed inside an attribute stays inside it.
      {"/p?q=\" onmouseover='x'", {{"q", "&quot; onmouseover=&#39;x&#39;"},
                                   {"q_passable", "%7Cdquote%7C%20onmouseover%7Ceq%7C%7Cquote%7Cx%7Cquote%7C"}}},
      {"/p", {}},
  };
  for (const Case& c : cases) {
    // A fresh map per row matters because the comparison covers the whole map, so leftovers from
    // an earlier row would fail it.
    TemplateVariables variables;
    SetQueryVariables(c.query, variables);
    EXPECT_EQ(variables, c.expected) << c.query;
  }
}

TEST(PageVariablesTest, DeviceServerAndSearchVariables) {
  MemoryDevice device;
  device.LoadJson(R"({"model": "Ruby<2>", "owner": "Ann & Bo", "hardware_version": "h1",
                      "firmware_version": "f2", "total_capacity": 1048576, "total_free": 524287,
                      "volume": 40, "open": true})");
  // The preset hostname proves that an existing value is overwritten.
  TemplateVariables variables{{"hostname", "old"}};
  SetTemplateGlobals(device, MakeRequest("/?larg1=simple&larg2=A&larg3=B&larg4=C&larg5=D&devname=X"), variables,
                     "2.0.1", 0);
  EXPECT_EQ(variables["hostname"], "127.0.0.1:8048");
  EXPECT_EQ(variables["devname"], "X");
  EXPECT_EQ(variables["devowner"], "Ann &amp; Bo");
  EXPECT_EQ(variables["devhw"], "h1");
  EXPECT_EQ(variables["devfw"], "f2");
  // Sizes are divided by 1024 and rounded down: 1048576 gives 1024, and 524287 gives 511 rather
  // than 512.
  EXPECT_EQ(variables["stortotal"], "1024");
  EXPECT_EQ(variables["storfree"], "511");
  EXPECT_EQ(variables["skerrinver"], "2.0.1");
  EXPECT_EQ(variables["volume"], "40");
  EXPECT_EQ(variables["paused"], "Not Paused");
  EXPECT_EQ(variables["pausedcode"], "q_notpaused");
  // larg1 selects the search kind that becomes part of the variable name; larg2 to larg5 fill
  // artist, album, title and genre in that order.
  EXPECT_EQ(variables["slast_simple_artist"], "A");
  EXPECT_EQ(variables["slast_simple_album"], "B");
  EXPECT_EQ(variables["slast_simple_title"], "C");
  EXPECT_EQ(variables["slast_simple_genre"], "D");

  TemplateVariables more;
  // Without a devname argument the device's model is used, HTML-escaped. The blanks around the
  // Host value are trimmed.
  SetTemplateGlobals(device, MakeRequest("/?larg1=simple&larg2=A", "Host:  example:80 \r\n"), more, "v", 0);
  EXPECT_EQ(more["hostname"], "example:80");
  EXPECT_EQ(more["devname"], "Ruby&lt;2&gt;");
  // Indexing inserts an empty string for a missing key, so these two checks accept an unset
  // variable as well as an empty one.
  EXPECT_EQ(more["slast_simple_album"], "");
  EXPECT_EQ(more["slast_simple_genre"], "");

  TemplateVariables quick;
  SetTemplateGlobals(device, MakeRequest("/?larg1=quick&larg2=%3Cx%3E"), quick, "v", 0);
  EXPECT_EQ(quick["slast_quick"], "&lt;x&gt;");
  EXPECT_EQ(quick.count("slast_advanced"), 0u);
}

TEST(PageVariablesTest, CrossSiteRequestsCarryNoQueueCommand) {
  MemoryDevice device;
  device.LoadJson(R"({"open": true})");
  HttpRequest request = MakeRequest("/q.html?qcmd=clear&q=1", "Sec-Fetch-Site: cross-site\r\n");
  request.CrossSite = true;
  TemplateVariables variables;
  SetTemplateGlobals(device, request, variables, "v", 0);
  // count is used because indexing would create the key. The _passable twin must be absent too,
  // while the unrelated q argument still gets through.
  EXPECT_EQ(variables.count("qcmd"), 0u);
  EXPECT_EQ(variables.count("qcmd_passable"), 0u);
  EXPECT_EQ(variables["q"], "1");
}

TEST(PageVariablesTest, DateInEnglish) {
  // The expected dates hold in UTC; in a zone west of it, time 0 would fall on December 31, 1969.
  // tzset makes the C library pick up the new TZ, which stays set for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatPageDate(0), "Thursday, January 01, 1970");
  EXPECT_EQ(FormatPageDate(1781434800), "Sunday, June 14, 2026");
}

}  // namespace
