// The shipped "Default" skin served by the skin page handler over the in-memory device: every page renders
// with the library in it and without a template error.
#include <gtest/gtest.h>

#include <filesystem>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "manager/web/http_server.h"
#include "manager/web/skin_handler.h"
#include "testsupport/memory_device.h"
#include "tests/manager/web/skin_test_util.h"

namespace fs = std::filesystem;

namespace {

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

class DefaultSkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<compat::FileSettingsStore>(skins_.Dir().Path() + "/settings");
    scoped_.emplace(store_);
    theEdition.InitFromPath("/usr/bin/pemdok");
    store_->CreateKey(theEdition.RegistryRoot);
    fs::copy(fs::path(FERROW_SOURCE_DIR) / "skins" / "Default", skins_.SkinsFolder() + "/Default",
             fs::copy_options::recursive);
    device_.LoadJson(kLibrary);
    HttpServerOptions options;
    options.listen_address = "127.0.0.1";
    server_ = std::make_unique<HttpServer>(&device_, options);
    server_->AddHandler(std::make_unique<HandlerDefault>(*server_, SkinHandlerOptions{skins_.Config(), "Ruby"}));
    port_ = server_->StartOnAnyPort();
    ASSERT_GT(port_, 0);
  }

  std::string Page(const std::string& url) {
    std::string response = webtest::Exchange(port_, "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK") << url;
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
  const std::vector<Case> cases = {
      {"/", {"Ruby One", "Ann &amp; Bo", "2048 MB", "1024 MB", "/images/logo.png"}},
      {"/artists.html", {"href=\"/artist.html?larg1=Ann &lt;A&gt;\">Ann &lt;A&gt;</a>", "Bo"}},
      {"/artist.html?larg1=Ann%20%3CA%3E",
       {"<h2>Ann &lt;A&gt;</h2>", "href=\"/album.html?larg1=Best |amp| Last&amp;larg2=Ann &lt;A&gt;\">Best &amp; Last</a>"}},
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
  EXPECT_EQ(device_.Queue.size(), 3u);
}

TEST_F(DefaultSkinTest, DataFoldersLeadToDownloadsAndListsPlayAsM3u) {
  KernelId docs;
  device_.FirstDataItem(device_.DataRoot(), docs);
  const std::string page = Page("/data.html?larg1=" + docs.NumberText());
  EXPECT_NE(page.find("notes &amp; plans.txt"), std::string::npos);
  EXPECT_NE(page.find("/data/"), std::string::npos);
  EXPECT_NE(page.find("/notes%20%26%20plans.txt\""), std::string::npos);

  const std::string list = Page("/list.m3u?ltype=AUDIOBYALBUM&larg1=Live&larg2=Bo");
  EXPECT_NE(list.find("Content-Type: audio/x-mpegurl\r\n"), std::string::npos);
  const std::string body = list.substr(list.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, "#EXTM3U\r\n#EXTINF:63,Bo - Live - 01 - Three\r\nhttp://127.0.0.1/stream/33/Bo%20-%20Live%20-%2001%20-%20Three.ogg\r\n\r\n");
}

}  // namespace
