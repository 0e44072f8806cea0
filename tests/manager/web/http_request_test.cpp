/*
 * Pins down how a request head becomes a method, URL, version and header map, and which heads are
 * refused. A parameterised table runs HttpRequest::Parse() over whole heads; further tests cover
 * header lookup, the cross-site check built on the parsed headers, and the helpers SplitAt(),
 * HttpMethodFromName() and ParseHttpVersion(). A refusal arrives as an HttpException with status
 * 400 or 405. The last test feeds Parse() pseudo-random heads and checks that a successful parse
 * leaves no unset method or version.
 */
#include "manager/web/http_request.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// One row of the table. When status is not 0 the head must be refused with that status, and
// method, url and version are ignored.
struct ParseCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // A std::string and not a C string, since one row holds a NUL byte in the middle.
  std::string text;
  int status;  // 0: parses
  int method;
  std::string url;
  float version;
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ParsesOrRefuses) {
  const ParseCase& c = GetParam();
  HttpRequest request;
  if (c.status != 0) {
    // Just HttpException is caught: another exception type leaves the test body and is reported as
    // a failure. Headers and body stay empty because the parser has no more to say than the
    // status.
    try {
      request.Parse(c.text.data(), c.text.size());
      FAIL() << "parsed";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Status(), c.status);
      EXPECT_EQ(e.Headers(), "");
      EXPECT_EQ(e.Body(), "");
    }
    return;
  }
  request.Parse(c.text.data(), c.text.size());
  EXPECT_EQ(request.GetMethod(), c.method);
  EXPECT_EQ(request.GetUrl(), c.url);
  EXPECT_FLOAT_EQ(request.GetVersion(), c.version);
  // The raw text must stay as received even where GetUrl() gives a decoded form, as "/a%20b" does.
  EXPECT_EQ(std::string(request.GetRawText(), request.GetRawLength()), c.text);
}

// In "GET  /x" the second blank directly follows a separator, so it is not one itself: the head
// still has three pieces and the URL is " /x". "%2x" and "%4" are no full escapes and stay as they
// are, while "%00" would put a NUL into the URL and is refused. RawNul passes its length, 27,
// because construction from a plain literal would stop at the NUL. A second Host is refused
// whatever its case or position.
INSTANTIATE_TEST_SUITE_P(
    Requests, ParseTable,
    testing::Values(
        ParseCase{"Simple", "GET / HTTP/1.0\r\n\r\n", 0, kHttpGet, "/", 1.0f},
        ParseCase{"LowerCaseMethod", "get /x HTTP/1.1\r\n\r\n", 0, kHttpGet, "/x", 1.1f},
        ParseCase{"Head", "HEAD /a HTTP/1.1\r\nHost: x\r\n\r\n", 0, kHttpHead, "/a", 1.1f},
        ParseCase{"Post", "POST /a HTTP/1.1\r\n\r\n", 0, kHttpPost, "/a", 1.1f},
        ParseCase{"Unlink", "UnLink /a HTTP/1.1\r\n\r\n", 0, kHttpUnlink, "/a", 1.1f},
        ParseCase{"VersionCase", "GET / http/2\r\n\r\n", 0, kHttpGet, "/", 2.0f},
        ParseCase{"PercentDecoded", "GET /a%20b HTTP/1.1\r\n\r\n", 0, kHttpGet, "/a b", 1.1f},
        ParseCase{"MalformedEscapeKept", "GET /a%2x%4 HTTP/1.1\r\n\r\n", 0, kHttpGet, "/a%2x%4", 1.1f},
        ParseCase{"PlusNotDecoded", "GET /a+b%2B HTTP/1.1\r\n\r\n", 0, kHttpGet, "/a+b+", 1.1f},
        ParseCase{"TwoSpacesKeepBlank", "GET  /x HTTP/1.1\r\n\r\n", 0, kHttpGet, " /x", 1.1f},
        ParseCase{"UnknownMethod", "BREW /x HTTP/1.1\r\n\r\n", 405, 0, "", 0},
        ParseCase{"TraceRefused", "TRACE / HTTP/1.1\r\n\r\n", 405, 0, "", 0},
        ParseCase{"TwoPieces", "GET /x\r\n\r\n", 400, 0, "", 0},
        ParseCase{"FourPieces", "GET /x y HTTP/1.1\r\n\r\n", 400, 0, "", 0},
        ParseCase{"NotHttp", "GET /x FTP/1.0\r\n\r\n", 400, 0, "", 0},
        ParseCase{"BadVersionNumber", "GET /x HTTP/abc\r\n\r\n", 400, 0, "", 0},
        ParseCase{"ZeroVersion", "GET /x HTTP/0\r\n\r\n", 400, 0, "", 0},
        ParseCase{"Short", "\r\n\r", 400, 0, "", 0},
        ParseCase{"Unterminated", "GET / HTTP/1.0\r\n", 400, 0, "", 0},
        ParseCase{"DecodedNul", "GET /a%00b HTTP/1.1\r\n\r\n", 400, 0, "", 0},
        ParseCase{"TwoHosts", "GET / HTTP/1.1\r\nHost: a\r\nX: y\r\nhost: b\r\n\r\n", 400, 0, "", 0},
        ParseCase{"RawNul", std::string("GET /a HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), 400, 0, "", 0}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Five header lines have a colon, but X-Twice and x-twice share one lower-cased name and the later
// value wins, which leaves four entries. The line without a colon is dropped, not refused. The
// Host value keeps its own colon and port.
TEST(HttpRequestHeaders, NamesLowerCasedValuesTrimmedColonsKept) {
  const std::string text =
      "GET / HTTP/1.1\r\nHost: 10.0.0.2:8048\r\n  User-AGENT :  Agent/1.0  \r\nno colon here\r\n"
      "X-Twice: first\r\nx-twice: second\r\nEmpty:\r\n\r\n";
  HttpRequest request;
  request.Parse(text.data(), text.size());
  EXPECT_EQ(request.Headers.size(), 4u);
  EXPECT_EQ(request.HeaderValue("host"), "10.0.0.2:8048");
  EXPECT_EQ(request.HeaderValue("user-agent"), "Agent/1.0");
  EXPECT_EQ(request.HeaderValue("x-twice"), "second");
  // A header with nothing after the colon is present with an empty value, so presence has to be
  // asked with HasHeader().
  EXPECT_TRUE(request.HasHeader("empty"));
  EXPECT_EQ(request.HeaderValue("empty"), "");
  EXPECT_FALSE(request.HasHeader("no colon here"));
}

TEST(HttpRequestHeaders, CrossSiteRequests) {
  struct Case {
    const char* headers;
    bool cross_site;
  };
  // With neither Sec-Fetch-Site nor Origin nor Referer the request counts as same-site.
  // Sec-Fetch-Site passes just with "same-origin" or "none"; "same-site" is not enough. Origin and
  // Referer must match Host in name and port, ignoring case and a "user@" part, so port 8000
  // against 8048 fails, and so does a longer name that merely begins with the Host text. One
  // mismatch decides even if the other header matches, and without a Host there is nothing to
  // match.
  const Case cases[] = {
      {"Host: 127.0.0.1:8048\r\n", false},
      {"Host: 127.0.0.1:8048\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"Host: 127.0.0.1:8048\r\nSec-Fetch-Site: none\r\n", false},
      {"Host: 127.0.0.1:8048\r\nSec-Fetch-Site: Cross-Site\r\n", true},
      {"Host: 127.0.0.1:8048\r\nSec-Fetch-Site: same-site\r\n", true},
      {"Host: 127.0.0.1:8048\r\nOrigin: http://127.0.0.1:8048\r\n", false},
      {"Host: LocalHost:8048\r\nReferer: http://localhost:8048/queue.html?x=1\r\n", false},
      {"Host: 127.0.0.1:8048\r\nReferer: http://user@127.0.0.1:8048/\r\n", false},
      {"Host: 127.0.0.1:8048\r\nOrigin: http://127.0.0.1:8000\r\n", true},
      {"Host: 127.0.0.1:8048\r\nOrigin: http://evil.example\r\n", true},
      {"Host: 127.0.0.1:8048\r\nOrigin: null\r\n", true},
      {"Host: 127.0.0.1:8048\r\nReferer: http://127.0.0.1:8048.evil.example/\r\n", true},
      {"Host: 127.0.0.1:8048\r\nOrigin: http://127.0.0.1:8048\r\nReferer: https://evil.example/\r\n", true},
      {"Referer: http://127.0.0.1:8048/\r\n", true},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("GET /?newskin=x HTTP/1.1\r\n") + c.headers + "\r\n";
    HttpRequest request;
    request.Parse(text.data(), text.size());
    EXPECT_EQ(IsCrossSiteRequest(request), c.cross_site) << c.headers;
  }
}

TEST(HttpRequestHeaders, CharacterAfterColonIsNeverASeparator) {
  // "a::b" splits into "a" and ":b": the second colon directly follows the first.
  const std::string text = "GET / HTTP/1.1\r\nX-A::b\r\n\r\n";
  HttpRequest request;
  request.Parse(text.data(), text.size());
  EXPECT_EQ(request.HeaderValue("x-a"), ":b");
}

// After a separator the next character goes into the new piece unexamined. So "a,,b" gives "a" and
// ",b", not three pieces, and text split at a carriage return keeps the line feed at the head of
// the next piece.
TEST(SplitAt, StepsOverTheCharacterAfterASeparator) {
  struct Case {
    std::string text;
    char separator;
    std::vector<std::string> pieces;
  };
  // Edge rows: empty text is one empty piece, and a separator at the end adds an empty last piece.
  // For "," the second piece starts at the very end of the text, with no character left to step
  // over.
  const Case cases[] = {
      {"a\r\nb", '\r', {"a", "\nb"}},
      {"a,,b", ',', {"a", ",b"}},
      {"a,b,", ',', {"a", "b", ""}},
      {"", ',', {""}},
      {",", ',', {"", ""}},
      {"a b c", ' ', {"a", "b", "c"}},
      {"GET / HTTP/1.0", ' ', {"GET", "/", "HTTP/1.0"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    EXPECT_EQ(SplitAt(c.text, c.separator, pieces), static_cast<int>(c.pieces.size())) << c.text;
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

// Zero is the "not found" result of both HttpMethodFromName() and ParseHttpVersion(). Names match
// whole, so "GETS" is unknown. TRACE has a value here although Parse() refuses it with 405.
TEST(HttpVocabulary, MethodsStatusTextsAndVersions) {
  EXPECT_EQ(HttpMethodFromName("delete"), kHttpDelete);
  EXPECT_EQ(HttpMethodFromName("TRACE"), kHttpTrace);
  EXPECT_EQ(HttpMethodFromName("GETS"), 0);
  EXPECT_EQ(HttpMethodFromName(""), 0);

  EXPECT_STREQ(HttpStatusText(404), "File Not Found");
  EXPECT_STREQ(HttpStatusText(505), "HTTP Version Not Supported");
  // The two lookups differ: HttpStatusText() gives a null pointer for 401, while
  // HttpReasonPhrase() knows it and answers with an empty string for a code it lacks, such as 302.
  EXPECT_EQ(HttpStatusText(401), nullptr);
  EXPECT_EQ(HttpReasonPhrase(401), "Unauthorized");
  EXPECT_EQ(HttpReasonPhrase(403), "Forbidden");
  EXPECT_EQ(HttpReasonPhrase(206), "Partial Content");
  EXPECT_EQ(HttpReasonPhrase(416), "Range Not Satisfiable");
  EXPECT_EQ(HttpReasonPhrase(200), "OK");
  EXPECT_EQ(HttpReasonPhrase(302), "");

  EXPECT_FLOAT_EQ(ParseHttpVersion("HTTP/1.1"), 1.1f);
  // Text after the number is ignored, but the number must exist and be in range: "1e999" overflows
  // and counts as no version. Parse() turns such a zero into 400.
  EXPECT_FLOAT_EQ(ParseHttpVersion("hTtP/1.0junk"), 1.0f);
  EXPECT_FLOAT_EQ(ParseHttpVersion("HTTP/"), 0);
  EXPECT_FLOAT_EQ(ParseHttpVersion("HTTP"), 0);
  EXPECT_FLOAT_EQ(ParseHttpVersion("HTTP/1e999"), 0);
  EXPECT_FLOAT_EQ(ParseHttpVersion("XTTP/1.1"), 0);
}

}  // namespace

namespace {

// Heads assembled from protocol pieces and random bytes either parse or fail with 400 or 405.
TEST(HttpRequestRobustness, AnyHeadParsesOrIsRefusedCleanly) {
  const std::string pieces[] = {"GET", "get", "TRACE", "POST", " ", "  ", "/", "%", "%0", "%00", "%zz", "%41",
                                "HTTP/", "HTTP/1.1", "http/9e9", ":", "::", "\r", "\n", "\r\n", "Host", "\t",
                                std::string(1, '\0'), "\xff", "\xc3\xa9"};
  // A fixed seed, with plain remainders in place of a library distribution, makes the same heads
  // on each run and platform, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 8000; ++round) {
    std::string text;
    int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) {
      // About one step in five adds a random byte, the others a protocol piece. Pure random bytes
      // would seldom get past the first checks of the parser.
      if (random() % 5 == 0) {
        text.push_back(static_cast<char>(random() % 256));
      } else {
        text += pieces[random() % std::size(pieces)];
      }
    }
    // Half the rounds get a proper end of head, so that parsing goes beyond the check for it.
    if (random() % 2 == 0) text += "\r\n\r\n";
    HttpRequest request;
    try {
      request.Parse(text.data(), text.size());
      // A parse that succeeds must leave usable values: zero would mean an unknown method or a bad
      // version, and both have to be refused instead.
      EXPECT_NE(request.GetMethod(), 0);
      EXPECT_NE(request.GetVersion(), 0);
      EXPECT_EQ(request.GetUrl().find('\0'), std::string::npos);
    } catch (const HttpException& e) {
      EXPECT_TRUE(e.Status() == 400 || e.Status() == 405) << e.Status();
    }
  }
}

}  // namespace
