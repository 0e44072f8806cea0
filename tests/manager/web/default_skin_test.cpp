// The shipped "Default" skin served by the skin page handler over the in-memory device: every page renders
// with the library in it and without a template error.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "manager/web/download_handlers.h"
#include "manager/web/http_server.h"
#include "manager/web/skin_handler.h"
#include "manager/web/text_escaping.h"
#include "testsupport/memory_device.h"
#include "tests/manager/web/skin_test_util.h"

namespace fs = std::filesystem;

namespace {

// The names hold an ampersand and angle brackets so that missing escapes show up in the pages. The
// capacities are in KB: 2097152 / 1024 gives the 2048 MB expected on the start page.
constexpr const char* kLibrary = R"({
  "model": "Ruby One", "owner": "Ann & Bo", "total_capacity": 2097152, "total_free": 1048576, "open": true,
  "capabilities": { "HasTrackDatabase": 1 },
  "tracks": [
    { "id": 31, "artist": "Ann <A>", "album": "Best & Last", "title": "One", "tracknum": 1, "length": 61, "codec": "mp3", "size": 5000 },
    { "id": 32, "artist": "Ann <A>", "album": "Best & Last", "title": "Two", "tracknum": 2, "length": 62, "codec": "mp3", "size": 5000 },
    { "id": 33, "artist": "Bo", "album": "Live", "title": "Three", "tracknum": 1, "length": 63, "codec": "ogg", "size": 5000 }
  ],
  "data": [ { "name": "docs", "children": [ { "name": "notes & plans.txt", "size": 10 } ] } ],
  "playlists": [ { "name": "Road", "tracks": [ 33, 31 ] } ],
  "queue": [ 31, 33 ], "queue_position": 0
})";

// Runs a real server on a loopback port over a MemoryDevice, so pages pass through the request
// parser, the handler and the templates as they would for a browser. Members are destroyed in
// reverse order of declaration: the server goes before the device it points to, and the temporary
// folder goes last.
class DefaultSkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<compat::FileSettingsStore>(skins_.Dir().Path() + "/settings");
    scoped_.emplace(store_);
    // The key is created under the root that theEdition holds after InitFromPath, so these two
    // calls keep their order.
    theEdition.InitFromPath("/usr/bin/pemdok");
    store_->CreateKey(theEdition.RegistryRoot);
    // The server works on a copy of the shipped skin, in the temporary skins folder.
    fs::copy(fs::path(FERROW_SOURCE_DIR) / "skins" / "Default", skins_.SkinsFolder() + "/Default",
             fs::copy_options::recursive);
    device_.LoadJson(kLibrary);
    HttpServerOptions options;
    options.listen_address = "127.0.0.1";
    server_ = std::make_unique<HttpServer>(&device_, options);
    server_->AddHandler(std::make_unique<HandlerDefault>(*server_, SkinHandlerOptions{skins_.Config(), "Ruby"}));
    port_ = server_->StartOnAnyPort();
    // A fatal failure here keeps the test body from running without a server.
    ASSERT_GT(port_, 0);
  }

  // Returns the whole response, headers included. The URL goes into the request line as it is, so
  // it must already be percent-encoded.
  std::string Page(const std::string& url) {
    std::string response = webtest::Exchange(port_, "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK") << url;
    // Template errors appear as text inside a page whose status is still 200, so the status check
    // alone would miss them.
    for (const char* error : {"Unknown loop type", "Unrecognized command", "wrong number of arguments",
                              "Cannot include", "Unknown queue control", "Unknown enqueue", "Could not process"}) {
      EXPECT_EQ(response.find(error), std::string::npos) << url << ": " << error;
    }
    return response;
  }

  skintest::SkinFixture skins_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::optional<compat::ScopedSettingsStore> scoped_;
  MemoryDevice device_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

TEST_F(DefaultSkinTest, EveryPageShowsTheLibrary) {
  struct Case {
    std::string url;
    std::vector<std::string> shows;
  };
  // The cases share one device and run in this order: the queue page is read before the enqueue
  // case adds track 32. In arguments the skin writes an ampersand as "|amp|", which keeps it apart
  // from the one between arguments. The playlist number comes from the device, which is already
  // loaded when this list is built.
  const std::vector<Case> cases = {
      {"/", {"Ruby One", "Ann &amp; Bo", "2048 MB", "1024 MB", "/images/logo.png"}},
      {"/artists.html", {"href=\"/artist.html?larg1=Ann%20%3CA%3E\">Ann &lt;A&gt;</a>", "Bo"}},
      {"/artist.html?larg1=Ann%20%3CA%3E",
       {"<h2>Ann &lt;A&gt;</h2>",
        "href=\"/album.html?larg1=Best%20%7Camp%7C%20Last&amp;larg2=Ann%20%3CA%3E\">Best &amp; Last</a>"}},
      {"/albums.html", {"Best &amp; Last", "Live"}},
      {"/album.html?larg1=Best%20|amp|%20Last&larg2=Ann%20%3CA%3E",
       {"<h2>Best &amp; Last</h2>", "Ann &lt;A&gt; - Best &amp; Last - 01 - One", "/stream/31/", "/stream/32/"}},
      {"/tracks.html", {"/track.html?larg1=31", "/track.html?larg1=32", "/track.html?larg1=33"}},
      {"/track.html?larg1=33", {"<h2>Three</h2>", "<audio controls preload=\"none\" src=\"/stream/33/Bo%20-%20Live%20-%2001%20-%20Three.ogg\">", "1:03"}},
      {"/playlists.html", {"Road"}},
      {"/playlist.html?larg1=" + std::to_string(device_.DevicePlaylists()[0].Id.Number()) + "&name=Road",
       {"<h2>Road</h2>", "/track.html?larg1=33", "/track.html?larg1=31"}},
      {"/data.html", {"docs"}},
      {"/queue.html", {"q_current", "Ann &lt;A&gt; - Best &amp; Last - 01 - One", "Bo - Live - 01 - Three"}},
      {"/queue.html?qcmd=enqueue&qarg1=AUDIOSINGLE&qarg2=32", {"1 track(s) enqueued.", "q_notyetplayed"}},
      {"/search.html?ltype=SEARCH&larg1=quick&larg2=Three", {"/track.html?larg1=33", "value=\"Three\""}},
      {"/search.html?ltype=SEARCH&larg1=quick&larg2=nothing", {"No search results found."}},
      {"/skins.html", {"Default", "in use"}},
  };
  for (const Case& c : cases) {
    const std::string page = Page(c.url);
    for (const std::string& text : c.shows) EXPECT_NE(page.find(text), std::string::npos) << c.url << ": " << text;
  }
  // Two tracks came with the library and one case added a third; viewing the other pages must not
  // change the queue.
  EXPECT_EQ(device_.Queue.size(), 3u);
}

// A player of two storages: the track pages list the tracks of the storage selected last and name it.
TEST_F(DefaultSkinTest, TrackPagesNameTheStorageTheyList) {
  // This replaces the library of the running server, which reads the same device object.
  device_.LoadJson(R"({ "model": "Ruby Two", "open": true, "capabilities": { "HasTrackDatabase": 1 },
    "segments": [ { "name": "Internal Memory" }, { "name": "Memory <Card>" } ],
    "tracks": [ { "id": 41, "artist": "Ann", "album": "Inside", "title": "Kept", "segment": 0 } ] })");
  KernelId internal;
  KernelId card;
  // The calls return how many storages are left, counting the one just handed out: 2, then 1.
  ASSERT_EQ(device_.FirstMemorySegment(internal), 2);
  ASSERT_EQ(device_.NextMemorySegment(card), 1);
  const std::vector<std::string> lists = {"/tracks.html", "/artists.html", "/albums.html", "/artist.html?larg1=Ann",
                                          "/album.html?larg1=Inside&larg2=Ann",
                                          "/search.html?ltype=SEARCH&larg1=quick&larg2=Kept"};
  // The selection is state of the device and not part of the URL. The one track lies on the other
  // storage, so these pages must name the card and leave track 41 out.
  device_.SelectMemorySegment(card);
  for (const std::string& url : lists) {
    const std::string page = Page(url);
    EXPECT_NE(page.find("<p class=\"storage\">Storage: Memory &lt;Card&gt;</p>"), std::string::npos) << url << page;
    EXPECT_EQ(page.find("/track.html?larg1=41"), std::string::npos) << url;
  }
  device_.SelectMemorySegment(internal);
  for (const std::string& url : lists) {
    const std::string page = Page(url);
    EXPECT_NE(page.find("<p class=\"storage\">Storage: Internal Memory</p>"), std::string::npos) << url << page;
  }
  EXPECT_NE(Page("/tracks.html").find("/track.html?larg1=41"), std::string::npos);
  // Pages of the whole player name no storage.
  for (const char* url : {"/", "/playlists.html", "/data.html"}) EXPECT_EQ(Page(url).find("Storage:"), std::string::npos) << url;
}

TEST_F(DefaultSkinTest, DataFoldersLeadToDownloadsAndListsPlayAsM3u) {
  KernelId docs;
  // The folder's number is asked from the device, as it is not part of the JSON text.
  device_.FirstDataItem(device_.DataRoot(), docs);
  const std::string page = Page("/data.html?larg1=" + docs.NumberText());
  EXPECT_NE(page.find("notes &amp; plans.txt"), std::string::npos);
  EXPECT_NE(page.find("/data/"), std::string::npos);
  // In the link the blanks and the ampersand of the name are percent-encoded, while the shown text
  // has the ampersand as an HTML entity.
  EXPECT_NE(page.find("/notes%20%26%20plans.txt\""), std::string::npos);

  const std::string list = Page("/list.m3u?ltype=AUDIOBYALBUM&larg1=Live&larg2=Bo");
  EXPECT_NE(list.find("Content-Type: audio/x-mpegurl\r\n"), std::string::npos);
  // The 4 skips the CR LF CR LF that ends the headers.
  const std::string body = list.substr(list.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, "#EXTM3U\r\n#EXTINF:63,Bo - Live - 01 - Three\r\nhttp://127.0.0.1/stream/33/Bo%20-%20Live%20-%2001%20-%20Three.ogg\r\n\r\n");
}

// Names holding every character that has a meaning in a URL or in HTML, and text beyond ASCII.
const std::string kArtistOne = "Guns N' Roses";
// The names are kept as exact bytes, with \xC3\x84 being one UTF-8 letter, since the link test
// compares them after a full round trip.
const std::string kArtistTwo = "Bo' \"Q\" & <Co> #1 50% a/b \xC3\x84rger";
const std::string kAlbumOne = "Appetite & \"More\" #2 +=?";
const std::string kAlbumTwo = "Bo's <Live> 100%/x \xC3\x9Cn\xC3\xAF";
const std::string kPlaylist = "Mix 'n' \"Match\" & #1 <x> 50%/y";
// Put unescaped into a link, this name would climb out of its folder when the dots are resolved.
const std::string kDataOne = "../../dataout.txt";
const std::string kDataTwo = "it's \"#1\" & 50% <x>.txt";

// Escapes just quotes, backslashes and newlines; other bytes pass unchanged, so a name with
// another control character would not give valid JSON.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Tests rely on these details: the track numbers and contents all start with 4 ("bytes41" for
// track 41), the title of 42 has a newline followed by a URL, and 44 shares its first word with
// 41.
std::string HostileLibrary() {
  auto track = [](int id, const std::string& artist, const std::string& album, const std::string& title, int number) {
    return "{ \"id\": " + std::to_string(id) + ", \"artist\": " + JsonText(artist) + ", \"album\": " +
           JsonText(album) + ", \"title\": " + JsonText(title) + ", \"tracknum\": " + std::to_string(number) +
           ", \"length\": 60, \"codec\": \"mp3\", \"content\": \"bytes" + std::to_string(id) + "\" }";
  };
  return R"({ "model": "Ruby One", "open": true, "capabilities": { "HasTrackDatabase": 1, "CanPlayOnDevice": 1 },
             "tracks": [ )" +
         track(41, kArtistOne, kAlbumOne, "Rock & Roll", 1) + ", " + track(42, kArtistTwo, kAlbumTwo, "Song\nhttp://evil/", 1) +
         ", " + track(43, kArtistTwo, kAlbumTwo, "\xC3\x9Cn 'q' #3", 2) + ", " + track(44, kArtistOne, kAlbumOne, "Rock Anthem", 2) +
         R"( ], "data": [ { "name": )" + JsonText(kDataOne) + R"(, "content": "out" }, { "name": )" + JsonText(kDataTwo) +
         R"(, "content": "odd" } ], "playlists": [ { "name": )" + JsonText(kPlaylist) + R"(, "tracks": [ 41, 42 ] } ] })";
}

// What a browser makes of an href: entities decoded, bytes outside a URL's characters percent-encoded,
// "." and ".." segments of the path resolved.
std::string BrowserUrl(const std::string& attribute) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url;
  for (char c : UnescapeHtml(attribute)) {
    const auto u = static_cast<unsigned char>(c);
    // The percent sign is left alone, so escapes already in the link are not encoded twice. Byte
    // 0xC3 becomes "%C3": 0xC3 >> 4 is 12, the digit C, and 0xC3 & 15 is 3.
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>') {
      url += '%';
      url += kHex[u >> 4];
      url += kHex[u & 15];
    } else {
      url += c;
    }
  }
  // The query is split off first, so that slashes and dots in an argument are not taken for path
  // segments.
  const size_t mark = url.find('?');
  const std::string path = url.substr(0, mark), query = mark == std::string::npos ? "" : url.substr(mark);
  std::vector<std::string> segments;
  size_t start = 1;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string segment = path.substr(start, end - start);
    // "/data/7/../../dataout.txt" drops both "7" and "data" and ends as "/dataout.txt". With the
    // slashes written as %2F the name is one segment, not equal to "..", and stays where it is.
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string resolved;
  for (const std::string& segment : segments) resolved += "/" + segment;
  if (resolved.empty() || path.back() == '/') resolved += "/";
  return resolved + query;
}

// The query arguments of a URL as the server reads them, raw (URL codes decoded).
std::map<std::string, std::string> Arguments(const std::string& url) {
  std::map<std::string, std::string> arguments;
  const size_t mark = url.find('?');
  if (mark == std::string::npos) return arguments;
  std::string query = url.substr(mark + 1);
  // Plus signs turn into blanks before the percent codes are decoded, so an escaped plus (%2B)
  // stays a plus.
  for (char& c : query) {
    if (c == '+') c = ' ';
  }
  size_t start = 0;
  while (start <= query.size()) {
    // The cut at the ampersand comes before decoding, so a %26 inside a value does not end it.
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string piece = query.substr(start, end - start);
    // The first equals sign divides the piece; a piece without one is skipped, and a repeated name
    // keeps its last value.
    const size_t eq = piece.find('=');
    if (eq != std::string::npos) {
      std::string name, value;
      DecodePercentEscapes(piece.substr(0, eq), name);
      DecodePercentEscapes(piece.substr(eq + 1), value);
      // The second decoding turns the skin's own codes, such as "|amp|", back into characters.
      arguments[name] = DecodeUrlCodes(value);
    }
    start = end + 1;
  }
  return arguments;
}

// Swaps in the library of difficult names and adds the stream and data handlers, so that links can
// be followed down to the file contents.
class HostileNamesTest : public DefaultSkinTest {
 protected:
  void SetUp() override {
    // The base goes first because it creates the server that the handlers are added to.
    DefaultSkinTest::SetUp();
    device_.LoadJson(HostileLibrary());
    DeviceFileOptions options;
    const std::string folder = skins_.Dir().Path() + "/rushcast/";
    fs::create_directories(folder);
    // The folder is captured by value, as the function is called after SetUp has returned.
    options.working_folder = [folder] { return folder; };
    // Both handlers share one set of working copies.
    auto copies = std::make_shared<WorkingCopies>(&device_);
    server_->AddHandler(std::make_unique<HandlerStream>(*server_, options, copies));
    server_->AddHandler(std::make_unique<HandlerData>(*server_, options, copies));
  }
  static std::string Body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }
};

// Walks the site like a browser, breadth first from the start page. Each URL found is fetched once
// and checked by its kind: a name that was escaped wrongly somewhere arrives changed and is no
// longer in the sets of known names.
TEST_F(HostileNamesTest, EveryLinkOfEveryPageLeadsToThePageOfItsExactName) {
  const std::set<std::string> artists = {kArtistOne, kArtistTwo};
  const std::set<std::string> albums = {kAlbumOne, kAlbumTwo};
  // A "/" in a name stays in the name's segment: the link does not climb out of /data/<id>/.
  const std::map<std::string, std::string> data = {{kDataOne, "out"}, {kDataTwo, "odd"}};
  // The match ends at the next double quote, so a name whose quote was not escaped gives a cut
  // link.
  const std::regex link("(?:href|src)=\"([^\"]*)\"");
  std::deque<std::string> waiting = {"/"};
  std::set<std::string> seen = {"/"};
  std::map<std::string, int> kinds;
  while (!waiting.empty()) {
    const std::string url = waiting.front();
    waiting.pop_front();
    // Stops the walk if pages keep producing new URLs.
    ASSERT_LT(seen.size(), 400u) << "too many pages";
    const std::string page = Page(url);
    const std::string body = Body(page);
    const std::map<std::string, std::string> args = Arguments(url);
    const std::string path = url.substr(0, url.find('?'));
    // Stream and data URLs are counted under one word each, as their paths differ by number and
    // name; other pages count under their path.
    ++kinds[path.rfind("/stream/", 0) == 0 ? "stream" : path.rfind("/data/", 0) == 0 ? "data" : path];
    if (path == "/artist.html") {
      // A missing argument makes at() throw, which also fails the test.
      ASSERT_EQ(artists.count(args.at("larg1")), 1u) << url;
      EXPECT_NE(body.find("<h2>" + EscapeHtmlText(args.at("larg1")) + "</h2>"), std::string::npos) << url;
      EXPECT_NE(body.find("/album.html?larg1="), std::string::npos) << url << " lists no album";
    } else if (path == "/album.html") {
      ASSERT_EQ(albums.count(args.at("larg1")), 1u) << url;
      // The second argument is optional, as an album link may come without an artist.
      if (args.count("larg2")) {
        EXPECT_EQ(artists.count(args.at("larg2")), 1u) << url;
      }
      EXPECT_NE(body.find("/stream/4"), std::string::npos) << url << " lists no track";
    } else if (path == "/playlist.html") {
      EXPECT_EQ(args.at("name"), kPlaylist) << url;
      EXPECT_NE(body.find("<h2>" + EscapeHtmlText(kPlaylist) + "</h2>"), std::string::npos) << url;
      EXPECT_NE(body.find("/stream/41/"), std::string::npos) << url;
    } else if (path == "/list.m3u") {
      // Plain text: one line per title, names as they are.
      EXPECT_EQ(body.rfind("#EXTM3U\r\n#EXTINF:", 0), 0u) << url << body;
      for (size_t at = 0; (at = body.find('\n', at)) != std::string::npos; ++at) {
        const std::string next = body.substr(at + 1, 8);
        EXPECT_TRUE(next.empty() || next.rfind("#EXTINF:", 0) == 0 || next.rfind("http://1", 0) == 0 || next == "\r\n")
            << url << ": " << body;
      }
      EXPECT_EQ(body.find("&amp;"), std::string::npos) << url;
      EXPECT_EQ(body.find("&#39;"), std::string::npos) << url;
    } else if (path == "/queue.html" && args.count("qcmd")) {
      // The blank before the zero keeps counts such as 10 from matching.
      EXPECT_EQ(body.find(" 0 track(s) enqueued."), std::string::npos) << url;
      EXPECT_NE(body.find("track(s) enqueued."), std::string::npos) << url;
    } else if (path.rfind("/data/", 0) == 0) {
      const std::string name = path.substr(path.rfind('/') + 1);
      std::string decoded;
      DecodePercentEscapes(name, decoded);
      // The question mark equals neither content, so a name that is not known fails here.
      EXPECT_EQ(Body(page), data.count(decoded) ? data.at(decoded) : "?") << url;
    } else if (path.rfind("/stream/", 0) == 0) {
      EXPECT_EQ(Body(page).rfind("bytes4", 0), 0u) << url;
    }
    // Links are searched for in HTML pages; lists, streams and data files are just checked.
    if (path != "/" && path.find(".html") == std::string::npos) continue;
    for (std::sregex_iterator it(body.begin(), body.end(), link), end; it != end; ++it) {
      const std::string next = BrowserUrl((*it)[1]);
      // Commands that change the queue or the skin other than adding are not followed.
      if (next.rfind("/", 0) != 0 || next.find("newskin=") != std::string::npos) continue;
      if (next.find("qcmd=") != std::string::npos && next.find("qcmd=enqueue") == std::string::npos) continue;
      // insert reports true for a new URL alone, which keeps pages that link to each other from
      // being fetched again.
      if (seen.insert(next).second) waiting.push_back(next);
    }
  }
  // Each kind of page was reached through the links.
  for (const char* kind : {"/artist.html", "/album.html", "/playlist.html", "/list.m3u", "/track.html", "stream", "data"}) {
    EXPECT_GT(kinds[kind], 0) << kind;
  }
  // Two items, each under one URL. A name that climbed out of /data/ would leave a single one.
  EXPECT_EQ(kinds["data"], 2);
}

TEST_F(HostileNamesTest, ASearchTakesTheWholeTextAndTheVolumeBoxShowsTheVolumeSet) {
  // The form sends "&" percent-escaped; the whole text is the term.
  for (const char* search : {"/search.html?ltype=SEARCH&larg1=simple&larg2=&larg3=&larg4=Rock+%26+Roll&larg5=",
                             "/search.html?ltype=SEARCH&larg1=quick&larg2=Rock+%26+Roll"}) {
    // Track 41 is "Rock & Roll" and 44 is "Rock Anthem". A term cut at the ampersand would find
    // both, so the absence of 44 shows that the whole text was used.
    const std::string page = Page(search);
    EXPECT_NE(page.find("/track.html?larg1=41"), std::string::npos) << search;
    EXPECT_EQ(page.find("/track.html?larg1=44"), std::string::npos) << search << ": found \"Rock \" only";
    EXPECT_NE(page.find("value=\"Rock &amp; Roll\""), std::string::npos) << search;
  }
  const std::string queue = Page("/queue.html?qcmd=volume&qarg1=37");
  EXPECT_NE(queue.find("Volume set to 37%."), std::string::npos);
  // The box must take its value from the volume just set, not from a fixed default.
  EXPECT_NE(queue.find("name=\"qarg1\" min=\"0\" max=\"100\" value=\"37\""), std::string::npos);
}

TEST_F(HostileNamesTest, PlayLinksPlayInTheBrowserAndDownloadsStayAttachments) {
  const std::string track = Page("/track.html?larg1=42");
  // The match holds iterators into track, so that string has to stay unchanged while found is in
  // use.
  const std::smatch found = [&] {
    std::smatch m;
    std::regex_search(track, m, std::regex("<audio controls preload=\"none\" src=\"([^\"]*)\""));
    return m;
  }();
  ASSERT_FALSE(found.empty());
  // The attribute is HTML text, so it is turned into a URL first, as a browser would do.
  const std::string stream = Page(BrowserUrl(found[1]));
  EXPECT_NE(stream.find("\r\nContent-Disposition: inline; filename="), std::string::npos) << stream.substr(0, 400);
  EXPECT_NE(stream.find("\r\nContent-Type: audio/mpeg\r\n"), std::string::npos);
  KernelId item;
  device_.FirstDataItem(device_.DataRoot(), item);
  // The number picks the item: "x.txt" is not its name, yet Page expects status 200.
  const std::string download = Page("/data/" + item.NumberText() + "/x.txt");
  EXPECT_NE(download.find("\r\nContent-Disposition: attachment; filename="), std::string::npos);
}

}  // namespace
