// The data-file and stream handlers on a real socket over the in-memory device, whose downloads write the
// working copies on worker threads: ranges, shared copies, copies still being written, clients that go.
#include "manager/web/download_handlers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/device/kernel_device.h"
#include "manager/web/byte_range.h"
#include "manager/web/http_server.h"
#include "testsupport/memory_device.h"
#include "tests/manager/web/web_test_util.h"

namespace fs = std::filesystem;

namespace {

// The item has 5000 bytes, so its last valid offset is 4999. A well-formed single range that
// overlaps the item is partial and is clipped to it, one that lies wholly outside is
// unsatisfiable, and a header that is malformed, of another unit or lists several ranges is
// ignored, so the whole item goes out.
TEST(ByteRange, DecisionsForAFiveThousandByteItem) {
  struct Case {
    const char* value;
    RangeAnswer answer;
    int64_t first, last;
  };
  // A suffix counts back from the end: "-500" starts at 5000 - 500 = 4500, and "-9000" is longer
  // than the item, so it starts at 0. Numbers too large for 64 bits must not wrap: as a last byte
  // they clip to 4999, as a first byte they lie past the end. Letter case and blanks are
  // tolerated, a sign is not.
  const Case cases[] = {
      {"bytes=1000-", RangeAnswer::kPartial, 1000, 4999},
      {"bytes=0-", RangeAnswer::kPartial, 0, 4999},
      {"bytes=0-99", RangeAnswer::kPartial, 0, 99},
      {"bytes=4999-4999", RangeAnswer::kPartial, 4999, 4999},
      {"bytes=100-5000", RangeAnswer::kPartial, 100, 4999},
      {"bytes=100-99999999999999999999999", RangeAnswer::kPartial, 100, 4999},
      {"bytes=-500", RangeAnswer::kPartial, 4500, 4999},
      {"bytes=-9000", RangeAnswer::kPartial, 0, 4999},
      {"Bytes = 10 - 19", RangeAnswer::kPartial, 10, 19},
      {"bytes=5000-", RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=200-100", RangeAnswer::kWhole, 0, 0},
      {"bytes=0-1,5-9", RangeAnswer::kWhole, 0, 0},
      {"bytes=x-", RangeAnswer::kWhole, 0, 0},
      {"bytes=1-x", RangeAnswer::kWhole, 0, 0},
      {"bytes=-", RangeAnswer::kWhole, 0, 0},
      {"bytes=+1-", RangeAnswer::kWhole, 0, 0},
      {"items=0-1", RangeAnswer::kWhole, 0, 0},
      {"bytes 0-1", RangeAnswer::kWhole, 0, 0},
      {"", RangeAnswer::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    RangeDecision d = DecideByteRange(c.value, 5000);
    EXPECT_EQ(d.answer, c.answer) << c.value;
    // Offsets mean something only for a partial answer; the zeros in the other rows are not
    // compared.
    if (c.answer == RangeAnswer::kPartial) {
      EXPECT_EQ(d.first, c.first) << c.value;
      EXPECT_EQ(d.last, c.last) << c.value;
    }
  }
  // An empty item has no byte to send, so even "bytes=0-", which fits an item of any other size,
  // cannot be satisfied.
  EXPECT_EQ(DecideByteRange("bytes=0-", 0).answer, RangeAnswer::kUnsatisfiable);
  EXPECT_EQ(DecideByteRange("bytes=-5", 0).answer, RangeAnswer::kUnsatisfiable);
}

// The text after the last slash is the file name, and the id is built from the digits before it,
// skipping other characters: "12x" and "1/2" both give 12, and no digits at all give 0. The
// extension is lowered to ".mp3" while the file name keeps its case.
TEST(ItemUrls, IdNameAndKind) {
  ItemUrl item = ParseItemUrl("4711/Song Name.MP3");
  EXPECT_EQ(item.id.Number(), 4711u);
  EXPECT_EQ(item.file_name, "Song Name.MP3");
  EXPECT_EQ(item.extension, ".mp3");
  // 4294967311 is 2^32 + 15, so the low half of the id holds 15 and the high half 1. An id cut to
  // 32 bits would lose the 1.
  item = ParseItemUrl("4294967311/x");
  EXPECT_EQ(item.id.Id[0], 15);
  EXPECT_EQ(item.id.Id[1], 1);
  EXPECT_EQ(item.extension, "");
  EXPECT_EQ(ParseItemUrl("12x/a.b.txt").id.Number(), 12u);
  EXPECT_EQ(ParseItemUrl("1/2/a.txt").id.Number(), 12u);
  EXPECT_EQ(ParseItemUrl("a.txt").id.Number(), 0u);
  for (const char* audio : {".wav", ".mp3", ".wma", ".m4a", ".aa", ".m4p", ".m4b", ".mp4", ".ogg", ".flac"}) {
    EXPECT_TRUE(IsTrackExtension(audio)) << audio;
  }
  // The whole extension has to match: ".mp3x" merely begins like a track's and is refused, as is
  // the empty one.
  for (const char* other : {".nvf", ".txt", "", ".pdf", ".mp3x"}) EXPECT_FALSE(IsTrackExtension(other)) << other;
}

TEST(WorkingCopiesRegistry, OneCopyPerPathRemovedByTheLastReaderOnceWritten) {
  webtest::TempDir dir;
  const std::string path = dir.File("1.mp3");
  webtest::WriteFile(path, "left by a crash");
  webtest::WriteFile(path + ".tmp", "x");
  // The test plays the device's part itself, writing the file and calling DownloadEnded by hand,
  // so the registry gets no device.
  WorkingCopies copies(nullptr);
  {
    // The first reader of a path is told to start the copy. Joining also deletes the file and its
    // ".tmp" left from before, since a reader sends whatever stands under that path and would
    // otherwise send old bytes.
    WorkingCopies::Reader first = copies.Join(path);
    EXPECT_TRUE(first.MustStart());
    EXPECT_FALSE(fs::exists(path));  // the stale copy is not sent
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    first.Started();
    webtest::WriteFile(path, "abc");
    {
      // A second reader of the same path shares the running copy, so it must not start another.
      // When it leaves, the file stays because the first reader is still there.
      WorkingCopies::Reader second = copies.Join(path);
      EXPECT_FALSE(second.MustStart());
      EXPECT_FALSE(second.Ended());
    }
    EXPECT_TRUE(fs::exists(path));
  }
  // Still written: the copy stays for the next reader.
  EXPECT_EQ(copies.Count(), 1u);
  EXPECT_TRUE(fs::exists(path));
  {
    WorkingCopies::Reader again = copies.Join(path);
    EXPECT_FALSE(again.MustStart());
    // The end of the download alone does not remove the file while a reader is open; the removal
    // falls to that reader when it goes.
    copies.DownloadEnded(path, true);
    EXPECT_TRUE(again.Ended());
    // The deadline has already come, so true can only mean that the copy has ended, not that a
    // wait succeeded.
    EXPECT_TRUE(again.WaitEnded(WorkingCopies::Clock::now()));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_EQ(copies.Count(), 0u);
  EXPECT_FALSE(fs::exists(path));

  // Ended while nobody reads: removed at once. A copy that never started goes with its reader.
  {
    WorkingCopies::Reader r = copies.Join(path);
    r.Started();
  }
  webtest::WriteFile(path, "abc");
  // A failed copy is cleaned up just like a good one: with no reader left, DownloadEnded itself
  // has to remove the file, as no later reader's exit would do it.
  copies.DownloadEnded(path, false);
  EXPECT_FALSE(fs::exists(path));
  {
    WorkingCopies::Reader r = copies.Join(path);
    // A failed start also counts as ended, so nobody goes on waiting for bytes that will not come,
    // and the entry disappears with its last reader.
    r.StartFailed();
    EXPECT_TRUE(r.Ended());
  }
  EXPECT_EQ(copies.Count(), 0u);
  copies.DownloadEnded(dir.File("other"), true);  // not ours: ignored
}

// Holds a device copy once it has written `hold_at` bytes, until released.
class CopyGate {
 public:
  void Hold(int64_t at) {
    std::lock_guard lock(mutex_);
    hold_at_ = at;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    // This opens the gate for good, until the next Hold, and wakes every copy that waits. Without
    // the notify a held copy would sleep on.
    hold_at_ = -1;
    changed_.notify_all();
  }
  // True once a copy waits at the gate.
  bool Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  void Pass(const std::string&, int64_t written) {
    std::unique_lock lock(mutex_);
    // The count rises for each pass, but the mutex is given up only inside the wait, so Waiting
    // cannot see a copy that goes straight through. With blocks of 4096 and a hold at 8192, the
    // call with 4096 passes and the call with 8192 waits.
    ++waiting_;
    changed_.wait(lock, [&] { return hold_at_ < 0 || written < hold_at_; });
    --waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t hold_at_ = -1;
  int waiting_ = 0;
};

struct Response {
  std::string head;
  std::string body;
  std::string StatusLine() const { return head.substr(0, head.find("\r\n")); }
  // The line is matched whole, between two line ends, so "Content-Length: 14" does not match
  // "Content-Length: 140". The status line has no line end before it and is not found here.
  bool Has(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

// The head keeps the line end of its last header (end + 2), which Has needs to find that header;
// the body starts after the blank line (end + 4). Without a blank line everything counts as head.
Response Split(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end + 2), raw.substr(end + 4)};
}

// Track 21 (mp3, 300000 bytes of pattern), track 22 (ogg, given content), data file "report.PDF" and a data
// file whose name tries to add a header line.
constexpr const char* kFixture = R"({
  "capabilities": { "HasTrackDatabase": 1 },
  "tracks": [
    { "id": 21, "artist": "Ann", "album": "Best", "title": "One", "tracknum": 1, "size": 300000, "codec": "mp3" },
    { "id": 22, "artist": "Bo", "album": "Live", "title": "Two\"q", "tracknum": 2, "codec": "ogg", "content": "0123456789" }
  ],
  "data": [ { "name": "report.PDF", "content": "%PDF-1.4 hello" },
            { "name": "evil\r\nSet-Cookie: a=b.txt", "content": "evil" },
            { "name": "empty.txt", "content": "" } ],
  "download": { "block": 4096 }
})";

// Each test gets its own device, folder and gate. The server does not run until Start, so a test
// can first change capabilities, tracks or the download pace.
class DownloadHandlersTest : public ::testing::Test {
 protected:
  DownloadHandlersTest() {
    device_.LoadJson(kFixture);
    // The device calls this from the thread that writes the copy, so blocking in Pass stops that
    // copy and leaves the test and the server running.
    device_.SetDownloadGate([this](const std::string& path, int64_t written) { gate_.Pass(path, written); });
    KernelId root = device_.DataRoot();
    KernelId item;
    // The device hands out the ids of data items, so they are collected by name here, as text
    // ready to be put into a URL.
    for (int32_t more = device_.FirstDataItem(root, item); more != 0; more = device_.NextDataItem(root, item)) {
      data_ids_[device_.GetDataItemName(item)] = item.NumberText();
    }
    fs::create_directories(dir_.File("rushcast"));
  }
  ~DownloadHandlersTest() override {
    // The order matters: a copy held at the gate has to be let go first, or whoever waits for it
    // during the teardown would hang. Then the server goes with its handlers, and after it the
    // test's own hold on the registry.
    gate_.Release();
    server_.reset();
    copies_.reset();
  }

  void Start(DeviceFileOptions options = {}) {
    HttpServerOptions server_options;
    server_options.listen_address = "127.0.0.1";
    server_options.identity = {"Zintaro Manager", "Zintaro", "3.0.0"};
    server_options.settings = &settings_;
    server_ = std::make_unique<HttpServer>(&device_, server_options);
    // Both handlers and the test share this one registry, so a /stream/ and a /data/ request for
    // the same path use the same copy, and the test can count what is left.
    copies_ = std::make_shared<WorkingCopies>(&device_);
    const std::string folder = dir_.File("rushcast") + "/";
    options.working_folder = [folder] { return folder; };
    server_->AddHandler(std::make_unique<HandlerStream>(*server_, options, copies_));
    server_->AddHandler(std::make_unique<HandlerData>(*server_, options, copies_));
    port_ = server_->StartOnAnyPort();
    ASSERT_GT(port_, 0);
  }

  // Each header passed in must bring its own line end; the one added last makes the blank line
  // that ends the request.
  Response Get(const std::string& url, const std::string& headers = "", const char* method = "GET") {
    return Split(webtest::Exchange(port_, std::string(method) + " " + url + " HTTP/1.1\r\n" + headers + "\r\n"));
  }

  std::string Pattern(uint64_t id, int64_t size) { return MemoryDevice::PatternContent(id, size); }
  std::string Copy(const std::string& name) { return dir_.File("rushcast") + "/" + name; }
  bool NoCopiesLeft() {
    // The client can have the full response before the server's reader and the copying thread have
    // let go, so this polls instead of checking once. Registry and folder must both be empty.
    return webtest::WaitFor([&] { return copies_->Count() == 0 && fs::is_empty(dir_.File("rushcast")); });
  }

  // Members are destroyed in reverse order, so the device goes before the gate its callback uses,
  // and the folder goes last, after everything that may still write into it.
  webtest::TempDir dir_;
  MemoryWebSettings settings_;
  CopyGate gate_;
  MemoryDevice device_;
  std::map<std::string, std::string> data_ids_;
  std::shared_ptr<WorkingCopies> copies_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

TEST_F(DownloadHandlersTest, ADataFileDownloadsAsAnAttachmentAndItsCopyGoes) {
  Start();
  const std::string id = data_ids_["report.PDF"];
  Response r = Get("/data/" + id + "/report.PDF");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(r.Has("Content-Length: 14"));
  EXPECT_TRUE(r.Has("Content-Type: text/plain; charset=iso-8859-1"));
  EXPECT_TRUE(r.Has("Content-Disposition: attachment; filename=\"report.PDF\""));
  EXPECT_FALSE(r.Has("Accept-Ranges: bytes"));
  EXPECT_EQ(r.body, "%PDF-1.4 hello");
  EXPECT_EQ(device_.DownloadsStarted(), 1);
  EXPECT_TRUE(NoCopiesLeft());

  // HEAD tells the size and starts no copy; an empty file sends no length and no body.
  r = Get("/data/" + id + "/report.PDF", "", "HEAD");
  EXPECT_TRUE(r.Has("Content-Length: 14"));
  EXPECT_EQ(r.body, "");
  r = Get("/data/" + data_ids_["empty.txt"] + "/empty.txt");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(r.head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(r.body, "");
  // Two copies so far, one for the report and one for the empty file; the HEAD request between
  // them added none.
  EXPECT_EQ(device_.DownloadsStarted(), 2);
  // Other methods, and an id the device does not know.
  EXPECT_EQ(Get("/data/" + id + "/report.PDF", "Content-Length: 0\r\n", "DELETE").StatusLine(),
            "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(Get("/data/999/x.txt").StatusLine(), "HTTP/1.1 500 Internal Server Error");
  EXPECT_TRUE(NoCopiesLeft());
}

TEST_F(DownloadHandlersTest, NamesCannotAddHeaderLines) {
  Start();
  const std::string id = data_ids_["evil\r\nSet-Cookie: a=b.txt"];
  for (const std::string& url : {"/data/" + id + "/evil%0D%0ASet-Cookie:%20a=%22b.txt", "/stream/" + id + "/x.txt"}) {
    Response r = Get(url);
    EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK") << url;
    EXPECT_EQ(r.head.find("\r\nSet-Cookie"), std::string::npos) << url;
    // Only the line break is dropped, the rest of the name stays. The check stops after "a="
    // because the name in the /data/ URL has a quote there and the device's name does not, so it
    // holds whichever of the two is used.
    EXPECT_NE(r.head.find("filename=\"evilSet-Cookie: a="), std::string::npos) << url;
    EXPECT_EQ(r.body, "evil") << url;
  }
}

TEST_F(DownloadHandlersTest, RangesOfAStream) {
  Start();
  const std::string whole = Pattern(21, 300000);
  struct Case {
    std::string headers;
    std::string status;
    std::string length;
    std::string content_range;  // empty: none
    std::string body;
  };
  // The item has 300000 bytes, so "1000-" leaves 299000, "-500" starts at 299500, and
  // "299990-400000" is clipped to the last 10. The final row asks for a valid range but still gets
  // the whole item, because of its User-Agent.
  const Case cases[] = {
      {"", "200 OK", "300000", "", whole},
      {"Range: bytes=1000-\r\n", "206 Partial Content", "299000", "bytes 1000-299999/300000", whole.substr(1000)},
      {"Range: bytes=0-99\r\n", "206 Partial Content", "100", "bytes 0-99/300000", whole.substr(0, 100)},
      {"Range: bytes=0-\r\n", "206 Partial Content", "300000", "bytes 0-299999/300000", whole},
      {"Range: bytes=-500\r\n", "206 Partial Content", "500", "bytes 299500-299999/300000", whole.substr(299500)},
      {"Range: bytes=299990-400000\r\n", "206 Partial Content", "10", "bytes 299990-299999/300000",
       whole.substr(299990)},
      {"Range: bytes=500-100\r\n", "200 OK", "300000", "", whole},
      {"Range: bytes=0-1,5-9\r\n", "200 OK", "300000", "", whole},
      {"Range: bytes=1000-\r\nUser-Agent: RealMedia Player\r\n", "200 OK", "300000", "", whole},
  };
  for (const Case& c : cases) {
    Response r = Get("/stream/21/Any%20Name.mp3", c.headers);
    EXPECT_EQ(r.StatusLine(), "HTTP/1.1 " + c.status) << c.headers;
    EXPECT_TRUE(r.Has("Content-Length: " + c.length)) << c.headers;
    EXPECT_TRUE(r.Has("Accept-Ranges: bytes")) << c.headers;
    EXPECT_EQ(r.Has("Content-Range: " + c.content_range), !c.content_range.empty()) << c.headers;
    EXPECT_TRUE(r.Has("Content-Type: audio/mpeg")) << c.headers;
    EXPECT_TRUE(r.Has("icy-name:Ann - Best - 01 - One.mp3")) << c.headers;
    // Compared as a plain condition, so that a failure prints the size and not 300000 bytes of
    // content.
    EXPECT_TRUE(r.body == c.body) << c.headers << " got " << r.body.size() << " bytes";
  }
  // Accept-Ranges follows Content-Length.
  Response r = Get("/stream/21/a.mp3");
  EXPECT_NE(r.head.find("Content-Length: 300000\r\nAccept-Ranges: bytes\r\n"), std::string::npos);

  // 300000 is the first offset past the end; the 416 answer names the full size so that the client
  // can ask again.
  r = Get("/stream/21/a.mp3", "Range: bytes=300000-\r\n");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 416 Range Not Satisfiable");
  EXPECT_TRUE(r.Has("Content-Range: bytes */300000"));
  // A request may still find the copy of the one before it, so the total up to here is not fixed;
  // only the difference across the HEAD request is checked.
  const int started = device_.DownloadsStarted();
  r = Get("/stream/21/a.mp3", "Range: bytes=10-19\r\n", "HEAD");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 206 Partial Content");
  EXPECT_TRUE(r.Has("Content-Range: bytes 10-19/300000"));
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(device_.DownloadsStarted(), started);  // HEAD starts no copy
  // A track's stream name comes from its tags without quotes; a data file through /stream/ is one.
  r = Get("/stream/22/x.ogg");
  EXPECT_TRUE(r.Has("Content-Type: application/ogg"));
  EXPECT_TRUE(r.Has("icy-name:Bo - Live - 02 - Twoq.ogg"));
  EXPECT_EQ(r.body, "0123456789");
  r = Get("/stream/" + data_ids_["report.PDF"] + "/x.pdf", "Range: bytes=5-\r\n");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 206 Partial Content");
  EXPECT_TRUE(r.Has("icy-name:report.PDF"));
  EXPECT_EQ(r.body, "1.4 hello");
  EXPECT_TRUE(NoCopiesLeft());
}

TEST_F(DownloadHandlersTest, AStreamFlowsWhileTheCopyIsWrittenAndTwoRequestsShareIt) {
  Start();
  gate_.Hold(8192);  // the copy stops after two blocks
  const std::string whole = Pattern(21, 300000);
  webtest::Client first(port_);
  webtest::Client second(port_);
  first.Send("GET /stream/21/a.mp3 HTTP/1.1\r\n\r\n");
  // The second request is sent only once the first copy stands at the gate, so it has to join a
  // copy that is under way.
  ASSERT_TRUE(webtest::WaitFor([&] { return gate_.Waiting(); }));
  second.Send("GET /stream/21/b.mp3 HTTP/1.1\r\nRange: bytes=4000-\r\n\r\n");
  // Both have their first bytes while the copy is held half-way.
  std::string early = first.ReadHeadAndBody(8192);
  Response partial = Split(early);
  EXPECT_EQ(partial.body, whole.substr(0, 8192));
  EXPECT_LT(fs::file_size(Copy("21.mp3")), 300000u);
  // The second range starts at 4000 and 8192 bytes are on disk, so 4192 bytes can reach this
  // client while the copy is held.
  std::string early_second = second.ReadHeadAndBody(8192 - 4000);
  EXPECT_EQ(Split(early_second).body, whole.substr(4000, 8192 - 4000));
  // The gate is still shut, which proves that the bytes above came from the unfinished copy.
  EXPECT_TRUE(gate_.Waiting());
  gate_.Release();
  EXPECT_EQ(partial.body + first.ReadAll(), whole);
  EXPECT_EQ(Split(early_second).body + second.ReadAll(), whole.substr(4000));
  EXPECT_EQ(device_.DownloadsStarted(), 1);
  EXPECT_TRUE(NoCopiesLeft());
}

TEST_F(DownloadHandlersTest, AClientThatGoesAwayFreesItsThread) {
  Start();
  gate_.Hold(4096);
  {
    webtest::Client client(port_);
    client.Send("GET /stream/21/a.mp3 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(webtest::WaitFor([&] { return gate_.Waiting(); }));
    ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 1; }));
    // Takes the bytes that have been written, then gives up after 200 ms with the response
    // unfinished; leaving the block closes the connection.
    client.ReadAll(std::chrono::milliseconds(200));
  }
  // The copy is still held here, so the thread can only be freed by the server noticing that the
  // client has gone, not by the copy finishing.
  EXPECT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 0; }));
  // The copy runs on; a new request joins it and the last one removes it.
  EXPECT_EQ(copies_->Count(), 1u);
  gate_.Release();
  Response r = Get("/stream/21/a.mp3", "Range: bytes=299000-\r\n");
  EXPECT_EQ(r.body, Pattern(21, 300000).substr(299000));
  // Once released, the copy may end before the new request arrives. With no reader it is then
  // removed and a second one is started; otherwise the request joins the first.
  EXPECT_LE(device_.DownloadsStarted(), 2);
  EXPECT_TRUE(NoCopiesLeft());
}

TEST_F(DownloadHandlersTest, ACopyThatEndsShortEndsTheResponse) {
  MemoryDevice::DownloadPace pace;
  pace.block = 1000;
  // The copy breaks off after 2500 of the 300000 bytes, in the middle of its third block.
  pace.stop_after = 2500;
  device_.SetDownloadPace(pace);
  Start();
  // The copy waits after its first block until the response has begun, so that it ends short while the
  // response is under way (a copy that had already failed would leave nothing to send).
  gate_.Hold(1000);
  webtest::Client client(port_);
  client.Send("GET /stream/21/a.mp3 HTTP/1.1\r\n\r\n");
  const std::string head = client.ReadUntil("\r\n\r\n");
  gate_.Release();
  Response r = Split(head + client.ReadAll());
  // The head was sent before the copy failed, so it still promises the full size. The client can
  // tell the loss only by the connection closing after 2500 bytes.
  EXPECT_TRUE(r.Has("Content-Length: 300000")) << r.head;
  EXPECT_EQ(r.body, Pattern(21, 2500));
  EXPECT_TRUE(NoCopiesLeft());
}

// A device whose copies never start, or that asks again and again.
class StuckDevice : public MemoryDevice {
 public:
  int32_t answer = 0;
  // Returns the chosen answer and writes nothing, so no working copy ever appears on disk.
  int32_t StartDownload(const KernelId&, const char*, int32_t) override { return answer; }
};

TEST(DownloadHandlersStart, ACopyThatNeverStartsFailsBeforeTheHeaders) {
  webtest::TempDir dir;
  StuckDevice device;
  device.LoadJson(kFixture);
  HttpServerOptions server_options;
  server_options.listen_address = "127.0.0.1";
  HttpServer server(&device, server_options);
  auto copies = std::make_shared<WorkingCopies>(&device);
  DeviceFileOptions options;
  // Short waits keep the test quick, yet are long enough for the elapsed time to tell a wait from
  // an immediate refusal.
  options.working_folder = [folder = dir.Path() + "/"] { return folder; };
  options.start_wait = std::chrono::milliseconds(300);
  options.lock_wait = std::chrono::milliseconds(100);
  server.AddHandler(std::make_unique<HandlerStream>(server, options, copies));
  const int port = server.StartOnAnyPort();
  ASSERT_GT(port, 0);
  // Started without a file (0), or asked again (2): the copy is waited for as long as the options say, then
  // given up; refused (1): given up at once. (The exchange's own limit only bounds a hang.)
  for (int32_t answer : {0, 2, 1}) {
    device.answer = answer;
    const auto began = std::chrono::steady_clock::now();
    Response r = Split(webtest::Exchange(port, "GET /stream/21/a.mp3 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(r.StatusLine(), "HTTP/1.1 500 Internal Server Error") << answer;
    if (answer != 1) {
      // For 0 and 2 the handler must use up the full 300 ms before it gives up. No success head
      // has gone out by then, so it can still answer with a 500.
      EXPECT_GE(std::chrono::steady_clock::now() - began, options.start_wait) << answer;
    }
  }
  // The device's lock held elsewhere: the request waits a while, then fails.
  std::thread holder;
  // One promise tells the test that the lock is taken, the other keeps it taken until the response
  // is in. Without the first, the request could get the lock before the holder does.
  std::promise<void> held, release;
  holder = std::thread([&] {
    std::lock_guard lock(device.Lock());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  Response busy = Split(webtest::Exchange(port, "GET /stream/21/a.mp3 HTTP/1.1\r\n\r\n"));
  release.set_value();
  holder.join();
  EXPECT_EQ(busy.StatusLine(), "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(busy.body.find("The device is busy."), std::string::npos);
  // None of the failed requests may leave an entry behind, or a later request would join a copy
  // that nobody is writing.
  EXPECT_EQ(copies->Count(), 0u);
}

TEST_F(DownloadHandlersTest, AFileTheDeviceKeepsOnTheComputerIsReadInPlace) {
  const std::string host = dir_.File("kept.mp3");
  webtest::WriteFile(host, "host bytes");
  device_.SetCapability(5140, 1);  // CanPlayOnComputer
  device_.FindTrack(KernelId(21))->ArtworkPath = host;
  Start();
  Response r = Get("/stream/21/a.mp3", "Range: bytes=5-\r\n");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(r.body, "bytes");  // the announced size is the track's, the file is what it is
  EXPECT_EQ(device_.DownloadsStarted(), 0);
  // The file belongs to the device and is no working copy, so it must outlive its readers.
  EXPECT_TRUE(fs::exists(host));
}

// A large file goes from the disk to the socket: whole and in order, and a client that leaves half-way
// (its end half-closed first, so that the reset makes the server's next send a broken pipe) costs
// neither the process nor the thread.
TEST_F(DownloadHandlersTest, ALargeFileGoesWholeAndAClientLeavingHalfWayFreesItsThread) {
  const int64_t size = 32 << 20;
  std::string content(static_cast<size_t>(size), '\0');
  // The letters step by 7, and the pattern shifts by one more every 4099 bytes, so it does not
  // simply repeat every 26 bytes and a lost, doubled or swapped block shows up in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  const std::string host = dir_.File("large.mp3");
  webtest::WriteFile(host, content);
  device_.SetCapability(5140, 1);  // CanPlayOnComputer
  device_.FindTrack(KernelId(21))->ArtworkPath = host;
  // The announced length comes from the track and not from the file, so the fixture's 300000 has
  // to be replaced for the whole file to be sent.
  device_.FindTrack(KernelId(21))->Data.Size = static_cast<int32_t>(size);
  Start();
  for (int i = 0; i < 3; ++i) {
    webtest::Client client(port_);
    client.Send("GET /stream/21/a.mp3 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(shutdown(client.Fd(), SHUT_WR), 0);
    EXPECT_NE(client.ReadUntil("\r\n\r\n").find("HTTP/1.1 200 OK"), std::string::npos);
  }
  EXPECT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 0; }));
  // A full download after the three broken ones shows that the server is still running and
  // serving.
  Response r = Get("/stream/21/a.mp3");
  EXPECT_TRUE(r.Has("Content-Length: " + std::to_string(size)));
  EXPECT_TRUE(r.body == content) << r.body.size();
  r = Get("/stream/21/a.mp3", "Range: bytes=20000-\r\n");
  EXPECT_TRUE(r.body == content.substr(20000)) << r.body.size();
}

TEST_F(DownloadHandlersTest, RemoteClientsStreamTracksButNotDataFilesWithoutCredentials) {
  Start();
  Response r = Split(webtest::Exchange(port_, "GET /stream/22/x.ogg HTTP/1.1\r\n\r\n", "127.0.0.2"));
  EXPECT_EQ(r.body, "0123456789");
  // The device says what an id is; the name's extension does not make a data file a track.
  const std::string report = data_ids_["report.PDF"];
  for (const std::string& url : {"/stream/" + report + "/x.pdf", "/stream/" + report + "/x.mp3",
                                 "/stream/" + report + "/x.ogg", "/data/" + report + "/x.pdf"}) {
    r = Split(webtest::Exchange(port_, "GET " + url + " HTTP/1.1\r\n\r\n", "127.0.0.2"));
    EXPECT_NE(r.body.find("No remote access accounts set up."), std::string::npos) << url;
  }
  // Only the ogg track was copied: the refused requests were turned away before a download was
  // started.
  EXPECT_EQ(device_.DownloadsStarted(), 1);
}

TEST_F(DownloadHandlersTest, KindTypeAndDispositionComeFromTheDevice) {
  Start();
  // An ogg track under an mp3 name is sent as what it is, to be played in the browser.
  Response r = Get("/stream/22/x.mp3");
  EXPECT_TRUE(r.Has("Content-Type: application/ogg")) << r.head;
  EXPECT_TRUE(r.Has("Content-Disposition: inline; filename=\"Bo - Live - 02 - Twoq.ogg\"")) << r.head;
  EXPECT_EQ(r.body, "0123456789");
  // A data file under an audio name stays a download.
  r = Get("/stream/" + data_ids_["report.PDF"] + "/x.mp3");
  EXPECT_TRUE(r.Has("Content-Type: text/plain; charset=iso-8859-1")) << r.head;
  EXPECT_TRUE(r.Has("Content-Disposition: attachment; filename=\"report.PDF\"")) << r.head;
  EXPECT_EQ(r.body, "%PDF-1.4 hello");
  // Ids the device does not know, and ids past 64 bits (18446744073709551637 wraps to 21).
  for (const char* url : {"/stream/999/a.mp3", "/stream/18446744073709551637/a.mp3",
                          "/stream/99999999999999999999999/a.mp3", "/data/18446744073709551637/a.txt"}) {
    r = Get(url);
    EXPECT_EQ(r.StatusLine().substr(0, 12), "HTTP/1.1 404") << url;
    // An id cut to 64 bits would become 21 and send that track, so the body must not contain its
    // first 100 bytes.
    EXPECT_EQ(r.body.find(Pattern(21, 100)), std::string::npos) << url;
  }
  EXPECT_TRUE(NoCopiesLeft());
}

TEST_F(DownloadHandlersTest, IfRangeWithoutAMatchingValidatorSendsTheWholeItem) {
  Start();
  const std::string whole = Pattern(21, 300000);
  // If-Range may carry an entity tag or a date, so both forms are tried. Since neither matches,
  // the range is dropped and the client gets the full item instead of a part that may not fit what
  // it already has.
  for (const char* validator : {"\"abc\"", "Mon, 26 Jul 1997 05:00:00 GMT"}) {
    Response r = Get("/stream/21/a.mp3", std::string("Range: bytes=1000-\r\nIf-Range: ") + validator + "\r\n");
    EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK") << validator << "\n" << r.body.substr(0, 200);
    EXPECT_FALSE(r.Has("Content-Range: bytes 1000-299999/300000")) << validator;
    EXPECT_TRUE(r.body == whole) << validator << " got " << r.body.size() << " bytes";
  }
  // The same range without If-Range is honoured, so the header alone made the difference above.
  const Response partial = Get("/stream/21/a.mp3", "Range: bytes=1000-\r\n");
  EXPECT_EQ(partial.StatusLine(), "HTTP/1.1 206 Partial Content") << partial.body.substr(0, 200);
}

TEST_F(DownloadHandlersTest, TheTraceIsWrittenOnlyWhenAsked) {
  Start();
  Get("/stream/22/x.ogg");
  EXPECT_FALSE(fs::exists(Copy("log.txt")));
  // The setting is changed while the server runs and applies to the next request, without a
  // restart.
  settings_.SetDword("Skr_StreamTrace", 1);
  Get("/stream/22/x.ogg", "Range: bytes=2-\r\n");
  const std::string trace = webtest::ReadFile(Copy("log.txt"));
  EXPECT_EQ(trace.rfind("\n" + Copy("22.ogg") + "\ndne\nHeader sent.d\n", 0), 0u) << trace;
  // The item has 10 bytes and the range starts at 2, which leaves the 8 bytes traced here.
  EXPECT_NE(trace.find("ls: 2\n\nc: 8\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.substr(trace.size() - 10), "\ncomplete\n") << trace;
}

}  // namespace
