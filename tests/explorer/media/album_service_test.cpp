// The album web service client: the two queries, the elements taken from reply lines, and requests to
// a loopback server (lines as they arrive, bounds on lines and replies, failures, downloads that are
// refused or capped).
#include "explorer/media/album_service.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/explorer/explorer_world.h"
#include "tests/explorer/media/loopback_http_server.h"

namespace {

namespace fs = std::filesystem;
using album_test::HttpReply;
using album_test::LoopbackHttpServer;

// The fixed tag and token make the query strings predictable, so the query tests can compare them
// whole. Requests go to this machine only.
AlbumServiceSettings Loopback(int port) {
  AlbumServiceSettings settings;
  settings.Host = "127.0.0.1";
  settings.Port = port;
  settings.AssociateTag = "vbqe-20";
  settings.DeveloperToken = "Q4VXN7TBRK2LWP";
  return settings;
}

TEST(AlbumServiceQueryTest, QueriesCarryTheParametersInOrderEscaped) {
  const AlbumServiceSettings settings = Loopback(80);
  // The ampersand in the artist becomes %26; left as it is, it would end the ArtistSearch value
  // early.
  EXPECT_EQ(AlbumListQuery(settings, "Simon & Garfunkel", 3),
            "/onca/xml3?t=vbqe-20&dev-t=Q4VXN7TBRK2LWP&ArtistSearch=Simon%20%26%20Garfunkel&mode=music&type=lite&page=3&f=xml");
  // Each UTF-8 byte is escaped on its own, giving %C3%B6 for one letter. The "&page=9" inside the
  // title stays part of the keywords and can't override the real page parameter.
  EXPECT_EQ(AlbumArtQuery(settings, "Bj\xC3\xB6rk", "Post?&page=9"),
            "/onca/xml3?t=vbqe-20&dev-t=Q4VXN7TBRK2LWP&ArtistSearch=Bj%C3%B6rk&keywords=Post%3F%26page%3D9&mode=music"
            "&type=lite&page=1&f=xml");
  // Cut to 259 characters, never inside an escape.
  EXPECT_EQ(AlbumServiceEscape(std::string(300, 'a')), std::string(259, 'a'));
  // 100 spaces would need 300 characters. In 259 there is room for 86 whole escapes, 258
  // characters, and the 87th would end at 261, so it is dropped entirely.
  const std::string escaped = AlbumServiceEscape(std::string(100, ' '));
  EXPECT_EQ(escaped.size(), 258u);
  EXPECT_EQ(escaped.substr(escaped.size() - 3), "%20");
  EXPECT_EQ(AlbumServiceEscape("A-z_0.9~"), "A-z_0.9~");
}

TEST(AlbumServiceQueryTest, ElementsAndDetailsLinksComeFromTheirLines) {
  // An element that is present but empty gives an empty string, while a missing or incomplete one
  // gives nullopt. Callers need to keep the two apart.
  const struct {
    const char* line;
    const char* name;
    std::optional<std::string> text;
  } cases[] = {
      {"<ProductName>Abbey Road</ProductName>", "ProductName", "Abbey Road"},
      {"   \t<ReleaseDate>26 September, 1969</ReleaseDate>\r", "ReleaseDate", "26 September, 1969"},
      {"<TotalPages>7</TotalPages>", "TotalPages", "7"},
      {"<Manufacturer></Manufacturer>", "Manufacturer", ""},
      {"<ProductName>", "ProductName", std::nullopt},  // too short for the closing tag
      {"<ProductName>x</ProductName>", "ReleaseDate", std::nullopt},
      {"", "TotalPages", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlbumServiceElement(c.line, c.name), c.text) << c.line;
  }
  EXPECT_EQ(AlbumServiceDetailsUrl("  <Details url=\"http://albums.example/d/1?x=2\">"), "http://albums.example/d/1?x=2");
  // The line ends before the equals sign and the quote, so a parser that skips a fixed prefix must
  // check the length first.
  EXPECT_EQ(AlbumServiceDetailsUrl("<Details url"), std::nullopt);
  EXPECT_EQ(AlbumServiceDetailsUrl("<ProductName>a</ProductName>"), std::nullopt);

  // The scheme is matched without regard to case, but it has to open the address and be followed
  // by both slashes.
  for (const auto& [url, web] : {std::pair{"http://a/b.jpg", true}, std::pair{"HTTPS://a", true},
                                 std::pair{"file:///etc/passwd", false}, std::pair{"ftp://a/b", false},
                                 std::pair{"xhttp://a", false}, std::pair{"http:/a", false}}) {
    EXPECT_EQ(IsWebAddress(url), web) << url;
  }
}

TEST(AlbumServiceQueryTest, SettingsNeedAPlainHostAndAValidPort) {
  explorer_test::World world;
  EXPECT_FALSE(ReadAlbumServiceSettings().has_value());  // no host
  world.SetText(std::string(kAlbumServiceHostSetting), "albums.example");
  world.SetText(std::string(kAlbumServiceTokenSetting), "Q4VXN7TBRK2LWP");
  std::optional<AlbumServiceSettings> settings = ReadAlbumServiceSettings();
  ASSERT_TRUE(settings.has_value());
  // Neither port nor associate tag was set, so these are the defaults: port 80 and an empty tag.
  EXPECT_EQ(settings->Port, 80);
  EXPECT_EQ(settings->DeveloperToken, "Q4VXN7TBRK2LWP");
  EXPECT_EQ(settings->AssociateTag, "");
  // Each of these would change the meaning of a URL built from it: a slash or question mark starts
  // the path or query, an @ makes the front a user name, a colon brings its own port, and a space
  // breaks the request.
  for (const char* host : {"evil.example/x?", "user@host", "host:99", "a b"}) {
    world.SetText(std::string(kAlbumServiceHostSetting), host);
    EXPECT_FALSE(ReadAlbumServiceSettings().has_value()) << host;
  }
  // A valid host has to be put back first, so that the refusal below can only come from the port.
  // 70000 is above the highest port, 65535.
  world.SetText(std::string(kAlbumServiceHostSetting), "localhost");
  world.SetNumber(std::string(kAlbumServicePortSetting), 70000);
  EXPECT_FALSE(ReadAlbumServiceSettings().has_value());
}

TEST(AlbumServiceRequestTest, LinesArriveInOrderAndOverlongOnesArePassedOver) {
  const std::string longLine(kMaxAlbumServiceLine + 1, 'x');
  LoopbackHttpServer server([&](const std::string& path) -> HttpReply {
    // Covers both line endings, an empty line that must be kept, and a last line without an
    // ending. The overlong line vanishes without ending the reply.
    if (path == "/lines") return {200, "first\r\n" + longLine + "\nsecond\n\nlast"};
    // The six bytes of "early\n" push the reply over the limit by six.
    if (path == "/huge") return {200, "early\n" + std::string(kMaxAlbumServiceReply, 'y')};
    // The body has 14 bytes, and the first 8 are exactly "one\ntwo\n", which is why two lines are
    // expected before the failure.
    if (path == "/cut") return {200, "one\ntwo\nthree\n", 8};
    return {500, "oops\n"};
  });
  const AlbumServiceSettings settings = Loopback(server.Port());
  std::vector<std::string> lines;
  const auto collect = [&](const std::string& line) { lines.push_back(line); };
  ASSERT_TRUE(QueryAlbumService(settings, "/lines", collect));
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", "last"}));

  // Lines are handed over as they arrive, so a caller may already hold some when the query returns
  // false. The body of an error status is not handed over at all.
  const struct {
    const char* path;
    std::vector<std::string> before;
  } failures[] = {{"/error", {}}, {"/huge", {"early"}}, {"/cut", {"one", "two"}}};
  for (const auto& f : failures) {
    lines.clear();
    EXPECT_FALSE(QueryAlbumService(settings, f.path, collect)) << f.path;
    EXPECT_EQ(lines, f.before) << f.path;
  }
  // Nothing listens on the port.
  EXPECT_FALSE(QueryAlbumService(Loopback(1), "/lines", collect));
}

TEST(AlbumServiceRequestTest, DownloadsAreCappedAndFollowOnlyAFewWebRedirects) {
  explorer_test::World world;
  const std::string target = (world.Root() / "art.jpg").string();
  // The port is known only once the server runs, so the variable is filled in after that; the url
  // lambda captures it by reference.
  int port = 0;
  LoopbackHttpServer server([&](const std::string& path) -> HttpReply {
    if (path == "/image") return {200, "IMAGE"};
    if (path == "/to-image") return {302, "", std::string::npos, "Location: /image\r\n"};
    if (path == "/to-file") return {302, "", std::string::npos, "Location: file:///etc/hostname\r\n"};
    if (path.rfind("/loop", 0) == 0) {
      // The path "/loop" has 5 characters and leads to "/loop5", whose 6 lead to "/loop6", which
      // then names itself for ever. Only a limit on redirects ends this.
      return {302, "", std::string::npos, "Location: /loop" + std::to_string(path.size()) + "\r\n"};
    }
    if (path == "/big") return {200, std::string(kMaxAlbumArtDownload + 1, 'z')};
    return {404, ""};
  });
  port = server.Port();
  const auto url = [&](const char* path) { return "http://127.0.0.1:" + std::to_string(port) + path; };
  ASSERT_TRUE(DownloadAlbumArt(url("/to-image"), target));
  EXPECT_EQ(explorer_test::World::Read(target), "IMAGE");
  // The target still holds "IMAGE" from the download above, so the first refusal has to remove
  // that older file too. The file address is tried both behind a redirect and directly, as each
  // needs its own check.
  for (const std::string& refused : {url("/to-file"), url("/loop"), url("/big"), url("/missing"),
                                     std::string("file:///etc/hostname")}) {
    EXPECT_FALSE(DownloadAlbumArt(refused, target)) << refused;
    EXPECT_FALSE(fs::exists(target)) << refused;
  }
}

}  // namespace
