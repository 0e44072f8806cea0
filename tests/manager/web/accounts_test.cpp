/*
 * Checks the login path of the web server, from the accounts file to the answer for a request.
 * Account lines become "name:record" strings, where the record is a plain password or a salted
 * PBKDF2 hash. CheckBasicCredentials decodes the Authorization header, tries the entries and
 * returns the user name, or throws an HttpException with status 401, the realm header and a body
 * that tells the reason. LoginThrottle is tested apart from that: after failures it hands an
 * address later and later turns.
 */
#include "manager/web/accounts.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "manager/web/password_hash.h"
#include "manager/web/web_settings.h"
#include "web_test_util.h"

namespace {

// The source pumps the whole text in its constructor, so out is complete on return, and it owns
// the encoder and sink made with new. The false turns off line breaks, which would split a long
// header.
std::string Base64(const std::string& text) {
  std::string out;
  CryptoPP::StringSource source(text, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}

// Each header line passed in must end in CR LF; the last CR LF here is the empty line that ends
// the headers.
HttpRequest RequestWith(const std::string& header_lines) {
  std::string text = "GET / HTTP/1.1\r\n" + header_lines + "\r\n";
  HttpRequest request;
  request.Parse(text.data(), text.size());
  return request;
}

const std::string kRealm = "WWW-Authenticate: Basic realm=\"Zintaro HTTP Server\"\r\n";

TEST(AccountsFile, LinesCommentsAndColons) {
  // A number sign cuts the rest of the line, blanks around the entry are trimmed and lines without
  // a colon are dropped. Empty names, empty passwords and a second entry for a name stay, in file
  // order, and the last line needs no newline.
  const std::string text =
      "   alice:secret # a comment: with colon\r\n"
      "# only a comment\n"
      "no colon line\r\n"
      "\r\n"
      "bob:\n"
      ":nameless\n"
      "carol:pa:ss\n"
      "\talice:second\t\n"
      "last:line";
  AccountList expected = {"alice:secret", "bob:", ":nameless", "carol:pa:ss", "alice:second", "last:line"};
  EXPECT_EQ(ParseAccountsText(text), expected);
  EXPECT_TRUE(ParseAccountsText("").empty());
}

TEST(AccountsFile, ReadFromTheDataFolderOfTheSettings) {
  webtest::TempDir dir;
  webtest::WriteFile(dir.File("httpauth.txt"), "u:p\r\n");
  MemoryWebSettings settings;
  settings.SetString("Gen_AppDataDir", dir.Path());
  std::string path;
  ASSERT_TRUE(AccountsFilePath(settings, path));
  EXPECT_EQ(path, dir.File("httpauth.txt"));
  EXPECT_EQ(ReadAccountsFile(path), AccountList{"u:p"});
  EXPECT_TRUE(ReadAccountsFile(dir.File("missing.txt")).empty());
  // Without the settings key no path can be told, so the call reports failure.
  settings.SetKeyExists(false);
  EXPECT_FALSE(AccountsFilePath(settings, path));
}

TEST(PasswordRecords, HashAndVerify) {
  std::string record = HashPassword("pass word", 1000);
  EXPECT_TRUE(IsHashedPasswordRecord(record));
  EXPECT_EQ(record.rfind("$pbkdf2-sha256$1000$", 0), 0u);
  // The accounts file cuts at a number sign, splits at a colon and trims blanks, so a record with
  // one of these would not survive being stored there.
  EXPECT_EQ(record.find_first_of("#: ="), std::string::npos);
  // 16 salt bytes and 32 hash bytes in unpadded Base64: 22 and 43 characters.
  size_t salt_start = record.find('$', 15) + 1;
  // The salt search above starts at 15, past the dollar sign at index 14 that ends the scheme
  // name. It finds the one at 19 after "1000", so the salt starts at 20 and the hash at 43.
  size_t hash_start = record.find('$', salt_start) + 1;
  EXPECT_EQ(hash_start - salt_start - 1, 22u);
  EXPECT_EQ(record.size() - hash_start, 43u);

  EXPECT_TRUE(VerifyPassword(record, "pass word"));
  EXPECT_FALSE(VerifyPassword(record, "pass Word"));
  EXPECT_FALSE(VerifyPassword(record, ""));
  EXPECT_NE(HashPassword("pass word", 1000), record);  // fresh salt each time

  EXPECT_TRUE(HashPassword("x").rfind("$pbkdf2-sha256$100000$", 0) == 0);
}

TEST(PasswordRecords, PlainAndMalformedRecords) {
  EXPECT_TRUE(VerifyPassword("plain", "plain"));
  EXPECT_FALSE(VerifyPassword("plain", "plai"));
  EXPECT_FALSE(VerifyPassword("plain", "plainx"));
  EXPECT_TRUE(VerifyPassword("", ""));
  // A record that starts with the scheme but does not parse matches nothing, not even its own
  // text: it must not fall back to the plain comparison. The faults are missing, empty, short or
  // extra fields, bad iteration counts and a character outside Base64.
  const char* malformed[] = {
      "$pbkdf2-sha256$",
      "$pbkdf2-sha256$1000$abc",
      "$pbkdf2-sha256$x$AAAAAAAAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      "$pbkdf2-sha256$0$AAAAAAAAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      "$pbkdf2-sha256$99999999999$AAAAAAAAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      "$pbkdf2-sha256$1000$AAAAAAAAAAAAAAAAAAAAAA$AAAA",
      "$pbkdf2-sha256$1000$$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      "$pbkdf2-sha256$1000$AA#A$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      "$pbkdf2-sha256$1000$AAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA$x",
  };
  for (const char* record : malformed) {
    EXPECT_FALSE(VerifyPassword(record, "")) << record;
    EXPECT_FALSE(VerifyPassword(record, record)) << record;
  }
}

TEST(BasicCredentials, FailuresCarryTheRealmAndTheirBody) {
  const AccountList accounts = {"alice:secret"};
  struct Case {
    std::string header;
    std::string body;
  };
  const std::string none = "<h2>Authorization failed.</h2><p>No authorization data found in HTTP headers.</p>";
  const std::string scheme =
      "<h2>Authorization failed.</h2><p>This Zintaro server only supports Basic HTTP Authentication.</p>";
  const std::string mismatch =
      "<h2>Authorization failed.</h2><p>Your username and password do not match any accounts set up on this Zintaro "
      "server.</p>";
  // The reasons are tried in order: no header, a scheme other than the exact, case-sensitive
  // "Basic" with data after it, then no match. In the last case 8 Base64 characters decode to the
  // 6 bytes "alice:", a known name with an empty password.
  const Case cases[] = {
      {"", none},
      {"Authorization: basic " + Base64("alice:secret") + "\r\n", scheme},
      {"Authorization: Digest x\r\n", scheme},
      {"Authorization: Basic\r\n", scheme},
      {"Authorization: Basic " + Base64("Alice:secret") + "\r\n", mismatch},
      {"Authorization: Basic " + Base64("alice:Secret") + "\r\n", mismatch},
      {"Authorization: Basic " + Base64("alicesecret") + "\r\n", mismatch},
      {"Authorization: Basic !!!\r\n", mismatch},
      {"Authorization: Basic " + Base64(std::string("alice:secret\0x", 14)).substr(0, 8) + "\r\n", mismatch},
  };
  for (const Case& c : cases) {
    try {
      CheckBasicCredentials(RequestWith(c.header), accounts, "Zintaro");
      ADD_FAILURE() << "accepted: " << c.header;
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Status(), 401) << c.header;
      EXPECT_EQ(e.Headers(), kRealm) << c.header;
      EXPECT_EQ(e.Body(), c.body) << c.header;
    }
  }
}

TEST(BasicCredentials, MatchingEntriesInOrder) {
  // A name may have several entries: "alice:second" fails the plain one and goes on to the hashed
  // one. The split is at the first colon, so the password of bob is "pa:ss".
  const AccountList accounts = {"alice:first", "alice:" + HashPassword("second", 1000), "bob:pa:ss",
                                ":nameless", "carol:"};
  struct Case {
    std::string credentials;
    std::string user;
  };
  const Case cases[] = {
      {"alice:first", "alice"},  {"alice:second", "alice"}, {"bob:pa:ss", "bob"},
      {":nameless", ""},         {"carol:", "carol"},
  };
  for (const Case& c : cases) {
    HttpRequest request = RequestWith("Authorization: Basic " + Base64(c.credentials) + "\r\n");
    EXPECT_EQ(CheckBasicCredentials(request, accounts, "Zintaro"), c.user) << c.credentials;
  }
  // Credentials holding a NUL are refused, not cut; Base64 outside the alphabet is skipped.
  for (const std::string& text : {std::string("bob:pa:ss\0junk", 14), std::string("bob\0x:pa:ss", 11)}) {
    // The lengths 14 and 11 given above keep the NUL and what follows it in the string.
    HttpRequest nul = RequestWith("Authorization: Basic " + Base64(text) + "\r\n");
    EXPECT_THROW(CheckBasicCredentials(nul, accounts, "Zintaro"), HttpException);
  }
  std::string spaced = Base64("bob:pa:ss");
  spaced.insert(4, " *");
  EXPECT_EQ(CheckBasicCredentials(RequestWith("Authorization: Basic " + spaced + "\r\n"), accounts, "Zintaro"), "bob");
}

// A refused login costs one password hash whether the name has a hashed account, a plain one or none,
// so the time of the answer tells nothing about which names exist. Measured in thread CPU time.
TEST(BasicCredentials, RefusalsCostTheSameForKnownAndUnknownNames) {
  const AccountList accounts = {"ann:" + HashPassword("secret"), "carl:plain"};
  const auto cost = [&](const std::string& credentials) {
    const HttpRequest request = RequestWith("Authorization: Basic " + Base64(credentials) + "\r\n");
    std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
    for (int run = 0; run < 3; ++run) {
      timespec start{}, end{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      EXPECT_THROW(CheckBasicCredentials(request, accounts, "Zintaro"), HttpException) << credentials;
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
      // The least of three runs is the one least disturbed by other work.
      least = std::min(least, std::chrono::seconds(end.tv_sec - start.tv_sec) +
                                  std::chrono::nanoseconds(end.tv_nsec - start.tv_nsec));
    }
    return least;
  };
  const auto known = cost("ann:wrong");
  for (const char* other : {"nobody:wrong", "carl:wrong", "no colon"}) {
    const auto refused = cost(other);
    // A refusal must cost more than half of what the known name costs. If that takes 40 ms, an
    // answer in 20 ms or less fails; without a hash it would take far less.
    EXPECT_GT(refused * 2, known) << other << ": " << refused.count() << " ns, known name " << known.count() << " ns";
  }
}

TEST(BasicCredentials, RealmLosesQuotesAndControls) {
  // A quote would end the quoted realm and CR LF would end the header line, so both are dropped
  // from the name.
  EXPECT_EQ(RealmHeader("Bad\"Name\r\n"), "WWW-Authenticate: Basic realm=\"BadName HTTP Server\"\r\n");
}

}  // namespace

// The test passes the time in, so nothing sleeps. Reserve returns when the attempt may go ahead,
// or nullopt if it is refused.
TEST(LoginThrottle, FailuresMakeTheAddressTakeTurns) {
  using namespace std::chrono_literals;
  LoginThrottle throttle;
  const LoginThrottle::Clock::time_point t0{};
  // No failure: no wait, however many at once.
  EXPECT_EQ(throttle.Reserve("a", t0), t0);
  EXPECT_EQ(throttle.Reserve("a", t0), t0);
  throttle.Failed("a", t0);
  // One turn per 250 ms after a first failure; other addresses do not wait.
  EXPECT_EQ(throttle.Reserve("a", t0), t0 + 250ms);
  // Each Reserve books a turn of its own, so the second one waits behind the first.
  EXPECT_EQ(throttle.Reserve("a", t0), t0 + 500ms);
  EXPECT_EQ(throttle.Reserve("b", t0), t0);
  // Each failure doubles the interval, up to 4 s.
  auto now = t0 + 500ms;
  // The second to sixth failures come at 0.5, 1, 2, 4 and 8 s, each at the turn just booked, which
  // leaves now at 12 s.
  for (auto interval : {500ms, 1000ms, 2000ms, 4000ms, 4000ms}) {
    throttle.Failed("a", now);
    EXPECT_EQ(throttle.Reserve("a", now), now + interval);
    now += interval;
  }
  // A turn more than 10 s away is refused at once.
  EXPECT_EQ(throttle.Reserve("a", now), now + 4s);
  EXPECT_EQ(throttle.Reserve("a", now), now + 8s);
  // The third turn would be 12 s away, past the limit of 10 s.
  EXPECT_EQ(throttle.Reserve("a", now), std::nullopt);
  // A success starts the address afresh.
  throttle.Succeeded("a");
  EXPECT_EQ(throttle.Reserve("a", now), now);
}
