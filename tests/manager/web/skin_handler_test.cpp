// The skin page handler on a real socket, behind the web server, with an in-memory device.
#include "manager/web/skin_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "manager/web/http_server.h"
#include "manager/web/template.h"
#include "testsupport/memory_device.h"
#include "tests/manager/web/skin_test_util.h"

namespace {

using namespace std::chrono_literals;
// Later than this only through a fault, however busy the machine: what it bounds takes milliseconds alone.
constexpr auto kSkinFarTooLate = 120s;
using webtest::Exchange;

std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }
std::string HeadOf(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 4); }
std::string BodyOf(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}
std::string Page(const std::string& body) {
  return "<html><title>Zintaro</title><body>" + body + "</body></html>\r\n";
}
std::string Get(int port, const std::string& url) { return Exchange(port, "GET " + url + " HTTP/1.1\r\n\r\n"); }

const char* const kMissingText =
    "Zintaro could not load the main <code>index.html</code> page of the currently selected skin.<br>Please check "
    "your skin setting in the Zintaro Manager options dialog.";

class SkinHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.LoadJson(R"({"model": "Ruby<1>", "owner": "Ann", "total_capacity": 2048, "open": true})");
    skins_.WriteSkinFile("Default", "index.html", "<h1><?print(devname)?></h1>\n<?if(q)?>q=<?print(q)?><?endif?>");
    skins_.WriteSkinFile("Default", "css/site.css", "body{color:red}");
    skins_.WriteSkinFile("Default", "list.m3u", "#EXTM3U\n<?print(hostname)?>");
    skins_.WriteSkinFile("Default", "sub/index.html", "sub <?print(devowner)?>");
    skins_.WriteSkinFile("Default", "broken.html", "a<?include(broken.html)?>");
    std::filesystem::create_directories(skins_.SkinsFolder() + "/Default/empty");
    skins_.WriteZipSkin("Blue.zsk", {{"index.html", "<p>blue <?print(devname)?></p>"}, {"style.css", "p{}"}});

    HttpServerOptions options;
    options.listen_address = "127.0.0.1";
    options.identity = {"Zintaro Manager", "Zintaro", "3.0.0"};
    server_ = std::make_unique<HttpServer>(&device_, options);
    server_->AddHandler(std::make_unique<HandlerDefault>(*server_, SkinHandlerOptions{skins_.Config(), "Ruby"}));
    port_ = server_->StartOnAnyPort();
    ASSERT_GT(port_, 0);
  }

  MemoryDevice device_;
  skintest::SkinFixture skins_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

// A named pipe, or a link to a device, in the skin: answered at once, the device's lock never held.
TEST_F(SkinHandlerTest, PipesAndDevicesInTheSkinAreNeverOpened) {
  const std::string skin = skins_.SkinsFolder() + "/Default/";
  ASSERT_EQ(::mkfifo((skin + "fifo.html").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((skin + "fifo.css").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((skins_.SkinsFolder() + "/Pipe.zsk").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", skin + "zero.css");
  std::filesystem::create_symlink("/dev/zero", skin + "zero.html");
  skins_.WriteSkinFile("Default", "inc.html", "a<?include(fifo.html)?>b");
  const auto began = std::chrono::steady_clock::now();
  for (const char* url : {"/fifo.html", "/fifo.css", "/zero.css", "/zero.html"}) {
    EXPECT_EQ(StatusLine(Get(port_, url)), "HTTP/1.1 404 File Not Found") << url;
  }
  EXPECT_EQ(BodyOf(Get(port_, "/inc.html")), "aCannot include 'fifo.html'.b\r\n");
  skins_.Values().Set("Skr_Skin", "Pipe.zsk");
  EXPECT_EQ(StatusLine(Get(port_, "/")), "HTTP/1.1 404 File Not Found");
  skins_.Values().Set("Skr_Skin", "Default");
  EXPECT_LT(std::chrono::steady_clock::now() - began, kSkinFarTooLate);
  // The lock is free and the pages go on.
  EXPECT_EQ(BodyOf(Get(port_, "/")), "<h1>Ruby&lt;1&gt;</h1>\r\n\r\n");
  ASSERT_TRUE(device_.Lock().try_lock());
  device_.Lock().unlock();
}

TEST_F(SkinHandlerTest, TemplatesAndStaticFiles) {
  std::string r = Get(port_, "/?q=%3Cx%3E");
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK");
  EXPECT_NE(HeadOf(r).find("Content-Type: text/html\r\n"), std::string::npos) << r;
  EXPECT_EQ(HeadOf(r).find("Content-Length"), std::string::npos) << r;
  EXPECT_EQ(BodyOf(r), "<h1>Ruby&lt;1&gt;</h1>\r\nq=&lt;x&gt;\r\n");

  r = Get(port_, "/css/site.css");
  EXPECT_NE(HeadOf(r).find("Content-Type: text/css\r\nContent-Length: 15\r\n"), std::string::npos) << r;
  EXPECT_EQ(BodyOf(r), "body{color:red}");

  // Upper-case extensions are not templates: sent as they are, with their length.
  r = Get(port_, "/INDEX.HTML");
  EXPECT_NE(HeadOf(r).find("Content-Type: text/html\r\nContent-Length: 60\r\n"), std::string::npos) << r;
  EXPECT_EQ(BodyOf(r), webtest::ReadFile(skins_.SkinsFolder() + "/Default/index.html"));

  r = Get(port_, "/list.m3u");
  EXPECT_NE(HeadOf(r).find("Content-Type: audio/x-mpegurl\r\n"), std::string::npos) << r;
  EXPECT_EQ(HeadOf(r).find("Content-Length"), std::string::npos) << r;
  EXPECT_EQ(BodyOf(r), "#EXTM3U\r\n127.0.0.1:" + std::to_string(port_) + "\r\n");

  for (const char* url : {"/sub", "/sub/", "/sub/?x=1", "/SUB"}) EXPECT_EQ(BodyOf(Get(port_, url)), "sub Ann\r\n") << url;
  EXPECT_EQ(BodyOf(Get(port_, "/../css/site.css")), "body{color:red}");
  // The dots are removed, not resolved.
  EXPECT_EQ(StatusLine(Get(port_, "/css/../../Default/css/site.css")), "HTTP/1.1 404 File Not Found");

  // A page that includes itself ends at the depth bound.
  EXPECT_NE(BodyOf(Get(port_, "/broken.html")).find("aInclude depth limit reached."), std::string::npos);
}

TEST_F(SkinHandlerTest, FailuresAndMethods) {
  std::string r = Get(port_, "/missing.html");
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 404 File Not Found");
  EXPECT_EQ(BodyOf(r), Page(kMissingText));
  EXPECT_EQ(StatusLine(Get(port_, "/empty/")), "HTTP/1.1 404 File Not Found");
  r = Get(port_, "/empty");
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(BodyOf(r), Page(kMissingText));

  r = Exchange(port_, "POST /missing.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 404 File Not Found");
  r = Exchange(port_, "POST / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(BodyOf(r), Page("Invalid HTTP method."));

  r = Exchange(port_, "HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK");
  EXPECT_EQ(BodyOf(r), "");
  r = Exchange(port_, "HEAD /css/site.css HTTP/1.1\r\n\r\n");
  EXPECT_NE(r.find("Content-Length: 15\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(r), "");
  // The server refuses TRACE before any handler.
  EXPECT_EQ(StatusLine(Exchange(port_, "TRACE / HTTP/1.1\r\n\r\n")), "HTTP/1.1 405 Method Not Allowed");

  device_.CloseDevice();
  ASSERT_EQ(device_.IsOpen(), 0);
  for (const char* url : {"/", "/css/site.css", "/missing"}) {
    r = Get(port_, url);
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK") << url;
    EXPECT_EQ(BodyOf(r), Page("Your Ruby is not connected. Connect using Zintaro Manager in the systray.")) << url;
  }
}

TEST_F(SkinHandlerTest, NewSkinAndZippedSkins) {
  // Anything but an entry of the skins folder is ignored.
  for (const char* bad : {"../x", "..", "Missing", "%2E%2E", "Blue.zsk/x"}) {
    EXPECT_EQ(BodyOf(Get(port_, std::string("/?newskin=") + bad)), "<h1>Ruby&lt;1&gt;</h1>\r\n\r\n") << bad;
    EXPECT_EQ(skins_.Values().Get("Skr_Skin"), "") << bad;
  }
  // The page that names the new skin already comes from it.
  std::string r = Get(port_, "/?newskin=Blue.zsk");
  EXPECT_EQ(BodyOf(r), "<p>blue Ruby&lt;1&gt;</p>\r\n");
  EXPECT_EQ(skins_.Values().Get("Skr_Skin"), "Blue.zsk");
  r = Get(port_, "/style.css");
  EXPECT_NE(r.find("Content-Length: 3\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(r), "p{}");
  const std::string cached = skins_.CacheFolder() + "/Blue.zsk/style.css";
  EXPECT_EQ(webtest::ReadFile(cached), "p{}");
  // Once cached, the archive is not read again.
  webtest::WriteFile(skins_.SkinsFolder() + "/Blue.zsk", "broken");
  EXPECT_EQ(BodyOf(Get(port_, "/style.css")), "p{}");
  r = Get(port_, "/other.css");
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 404 File Not Found");
  EXPECT_EQ(BodyOf(r), Page("Could not open zipped skin."));
  // Back to a folder skin.
  EXPECT_EQ(BodyOf(Get(port_, "/css/site.css?newskin=Default")), "body{color:red}");
  EXPECT_EQ(skins_.Values().Get("Skr_Skin"), "Default");
}

TEST_F(SkinHandlerTest, CrossSiteRequestsCannotChooseTheSkin) {
  for (const char* header : {"Sec-Fetch-Site: cross-site\r\n", "Origin: http://evil.example\r\n",
                             "Referer: http://127.0.0.1:1/page.html\r\n"}) {
    std::string r = Exchange(port_, std::string("GET /?newskin=Blue.zsk HTTP/1.1\r\nHost: 127.0.0.1\r\n") + header + "\r\n");
    EXPECT_EQ(BodyOf(r), "<h1>Ruby&lt;1&gt;</h1>\r\n\r\n") << header;
    EXPECT_EQ(skins_.Values().Get("Skr_Skin"), "") << header;
  }
  // The Manager's own pages may.
  std::string r = Exchange(port_, "GET /?newskin=Blue.zsk HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n"
                                  "Referer: http://127.0.0.1/index.html\r\n\r\n");
  EXPECT_EQ(BodyOf(r), "<p>blue Ruby&lt;1&gt;</p>\r\n");
  EXPECT_EQ(skins_.Values().Get("Skr_Skin"), "Blue.zsk");
}

TEST_F(SkinHandlerTest, PagesAreBounded) {
  // Forty includes of a 1 MiB part: past the page limit, the page ends with the template's error.
  skins_.WriteSkinFile("Default", "part.html", std::string(1 << 20, 'p'));
  std::string page;
  for (int i = 0; i < 40; ++i) page += "<?include(part.html)?>";
  skins_.WriteSkinFile("Default", "big.html", page);
  // A 32 MiB page takes a while on a busy machine: wait for all of it.
  webtest::Client client(port_);
  client.Send("GET /big.html HTTP/1.1\r\n\r\n");
  std::string r = client.ReadAll();
  ASSERT_FALSE(client.TimedOut());
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK");
  const std::string tail = "Could not process tags embedded in the page.<br>The page is too large.";
  ASSERT_GE(BodyOf(r).size(), tail.size());
  EXPECT_EQ(BodyOf(r).substr(BodyOf(r).size() - tail.size()), tail);
  EXPECT_LE(BodyOf(r).size(), kTemplateMaxPageBytes + tail.size());
}

// A page waits its 5 s for the device's lock, held elsewhere, then fails; a static file is served meanwhile.
// (SkinPageTurnsTest.AStaticFileIsServedWhileAPageWaitsForTheLock has the order of the two.)
TEST_F(SkinHandlerTest, PagesWaitForTheDeviceLockStaticFilesDoNot) {
  device_.Lock().lock();  // another page holding the lock
  const auto start = std::chrono::steady_clock::now();
  auto page = std::async(std::launch::async, [&] { return Get(port_, "/"); });
  EXPECT_EQ(BodyOf(Get(port_, "/css/site.css")), "body{color:red}");
  std::string r = page.get();
  const auto waited = std::chrono::steady_clock::now() - start;
  device_.Lock().unlock();
  EXPECT_GE(waited, 4900ms);
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(BodyOf(r), Page("Could not process tags embedded in the page."));
  // Free again: pages are served.
  EXPECT_EQ(StatusLine(Get(port_, "/")), "HTTP/1.1 200 OK");
}

// A device that counts the pages being made: a page of the "pages" skin starts with its tracks and
// ends with its playlists.
class PageCountingDevice : public MemoryDevice {
 public:
  int32_t FirstTrack(KernelId& out) override {
    {
      std::lock_guard lock(mutex_);
      most_ = std::max(most_, ++making_);
      ++started_;
    }
    return MemoryDevice::FirstTrack(out);
  }
  int32_t FirstPlaylist(KernelId& out) override {
    {
      std::lock_guard lock(mutex_);
      --making_;
    }
    return MemoryDevice::FirstPlaylist(out);
  }
  int MostAtOnce() {
    std::lock_guard lock(mutex_);
    return most_;
  }
  int Started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  int making_ = 0;
  int most_ = 0;
  int started_ = 0;
};

constexpr int kManyTracks = 2000;

class SkinPageTurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tracks;
    for (int i = 1; i <= kManyTracks; ++i) {
      tracks += (i > 1 ? "," : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"title\": \"T" +
                std::to_string(i) + "\"}";
    }
    device_.LoadJson(R"({"model": "Ruby", "open": true, "capabilities": {"HasTrackDatabase": 1}, "tracks": [)" +
                     tracks + "]}");
    skins_.WriteSkinFile("Default", "tracks.html", "<?loop(AUDIOALL)?><?print(id)?>,<?endloop?><?loop(PLAYLISTS)?><?endloop?>end");
  }

  void StartServer(std::chrono::milliseconds lock_wait) {
    HttpServerOptions options;
    options.listen_address = "127.0.0.1";
    options.identity = {"Zintaro Manager", "Zintaro", "3.0.0"};
    server_ = std::make_unique<HttpServer>(&device_, options);
    SkinHandlerOptions handler_options{skins_.Config(), "Ruby"};
    handler_options.lock_wait = lock_wait;
    handler_ = &static_cast<HandlerDefault&>(server_->AddHandler(std::make_unique<HandlerDefault>(*server_, handler_options)));
    port_ = server_->StartOnAnyPort();
    ASSERT_GT(port_, 0);
  }

  // The rows come by title ("T1", "T10", "T100", ...).
  static std::string FullPage() {
    std::vector<std::string> ids;
    for (int i = 1; i <= kManyTracks; ++i) ids.push_back(std::to_string(i));
    std::sort(ids.begin(), ids.end());
    std::string body;
    for (const std::string& id : ids) body += id + ",";
    return body + "end\r\n";
  }

  PageCountingDevice device_;
  skintest::SkinFixture skins_;
  std::unique_ptr<HttpServer> server_;
  HandlerDefault* handler_ = nullptr;
  int port_ = 0;
};

// Many pages asked at once, each of thousands of rows, with a lock wait far shorter than all of them take
// together: one page is made at a time, and every page waits its turn and comes whole.
TEST_F(SkinPageTurnsTest, PagesBeyondTheBoundWaitTheirTurn) {
  StartServer(100ms);
  constexpr int kPages = 24;
  std::vector<std::future<std::string>> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(std::async(std::launch::async, [&] { return Get(port_, "/tracks.html"); }));
  const std::string full = FullPage();
  for (auto& page : pages) {
    const std::string r = page.get();
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK");
    EXPECT_TRUE(BodyOf(r) == full) << BodyOf(r).substr(0, 200);
  }
  EXPECT_EQ(device_.Started(), kPages);
  EXPECT_EQ(device_.MostAtOnce(), 1);
}

// A page that has its turn and waits for the device's lock, held elsewhere (for as long as the test takes):
// a static file of the skin is served meanwhile, without the lock, and the page once the lock is free.
TEST_F(SkinPageTurnsTest, AStaticFileIsServedWhileAPageWaitsForTheLock) {
  skins_.WriteSkinFile("Default", "css/site.css", "body{color:red}");
  StartServer(kSkinFarTooLate);
  std::unique_lock<DeviceLock> other_holder(device_.Lock());
  std::future<std::string> page = std::async(std::launch::async, [port = port_] { return Get(port, "/tracks.html"); });
  ASSERT_TRUE(webtest::WaitFor([&] { return handler_->Maker().Making() == 1; }));
  EXPECT_EQ(BodyOf(Get(port_, "/css/site.css")), "body{color:red}") << "the static file waited for the lock";
  EXPECT_EQ(page.wait_for(0s), std::future_status::timeout);
  other_holder.unlock();
  const std::string r = page.get();
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK");
  EXPECT_TRUE(BodyOf(r) == FullPage()) << BodyOf(r).substr(0, 200);
}

// A page that waits for its turn ends when its client goes or the server ends, and is never made.
TEST_F(SkinPageTurnsTest, AWaitingPageEndsWithItsClientAndWithTheServer) {
  StartServer(kSkinFarTooLate);
  // The first page takes the only turn and waits for the lock, which another holder keeps (given back
  // before the first page is waited for, also when the test stops early).
  std::future<std::string> first;
  std::unique_lock<DeviceLock> other_holder(device_.Lock());
  first = std::async(std::launch::async, [port = port_] { return Get(port, "/tracks.html"); });
  ASSERT_TRUE(webtest::WaitFor([&] { return handler_->Maker().Making() == 1; }));
  {
    webtest::Client gone(port_);
    gone.Send("GET /tracks.html HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(webtest::WaitFor([&] { return handler_->Maker().Waiting() == 1; }));
  }
  EXPECT_TRUE(webtest::WaitFor([&] { return handler_->Maker().Waiting() == 0; }));

  webtest::Client waiting(port_);
  waiting.Send("GET /tracks.html HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(webtest::WaitFor([&] { return handler_->Maker().Waiting() == 1; }));
  // The server ends while the first page still waits for the lock: the waiting page ends at once.
  std::thread end([this] { server_.reset(); });
  const bool ended = webtest::WaitFor([&] { return handler_->Maker().Waiting() == 0; });
  EXPECT_EQ(handler_->Maker().Making(), 1);
  other_holder.unlock();
  end.join();
  EXPECT_TRUE(ended);
  first.get();
  // Only the first page was made.
  EXPECT_EQ(device_.Started(), 1);
}

}  // namespace
