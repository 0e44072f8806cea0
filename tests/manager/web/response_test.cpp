/*
 * These tests pin the exact bytes of HTTP responses. The first group calls the block builders and
 * the content type lookup directly and compares strings. The fixture group runs handlers against a
 * connection on one end of a socket pair and reads the raw bytes from the other end. Both rest on
 * one fixed time: the builders get it as an argument, the server through its clock option, so Date
 * lines can be compared literally. A test reads the output last, because reading it ends the
 * sending side.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "manager/web/connection.h"
#include "manager/web/handler.h"
#include "manager/web/http_server.h"
#include "web_test_util.h"

namespace {

constexpr std::time_t kResponseNow = 1700000000;  // Tue, 14 Nov 2023 22:13:20 UTC
// The same instant as kResponseNow in header form; change both together.
const std::string kResponseDate = "Tue, 14 Nov 2023 22:13:20 GMT";

HttpServerOptions FixedOptions() {
  HttpServerOptions options;
  options.identity.manager_title = "Zintaro Manager";
  options.identity.server_title = "Zintaro";
  options.identity.version = "2.5.1b";
  // Replaces the real clock, so that responses written through the server carry kResponseDate.
  options.clock = [] { return kResponseNow; };
  return options;
}

// A connection over one end of a socket pair; the test reads the other end.
class PairFixture : public testing::Test {
 protected:
  PairFixture() : server_(nullptr, FixedOptions()) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) throw std::runtime_error("socketpair");
    connection_ = std::make_unique<Connection>(server_, fds_[0], "127.0.0.1", true, false);
  }
  ~PairFixture() override {
    // The connection goes first, while its descriptor is still open. The fixture then closes both
    // ends itself, skipping the far end if a test has already closed it and set it to -1.
    connection_.reset();
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  std::string Written() {
    // Without the shutdown the loop below would block after the last byte, since fds_[0] is still
    // open. Nothing can be sent afterwards, and the response must fit the socket's buffer, as
    // nobody reads while the handler writes.
    shutdown(fds_[0], SHUT_WR);
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds_[1], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    return out;
  }

  HttpServer server_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<Connection> connection_;
};

class TestHandler : public Handler {
 public:
  using Handler::Handler;
  void Handle(HttpRequest&, ResponseSink&) override {}
};

TEST(ResponseBlocks, StatusBlockIsByteExact) {
  // The block stops after the Date line without a blank line, so that more headers can follow.
  EXPECT_EQ(BuildStatusBlock(404, kResponseNow, "Zintaro Manager", "2.5.1b"),
            "HTTP/1.1 404 File Not Found\r\nServer: Zintaro Manager 2.5.1b\r\nDate: " + kResponseDate + "\r\n");
  EXPECT_EQ(BuildStatusBlock(401, kResponseNow, "M", "1.0.0"),
            "HTTP/1.1 401 Unauthorized\r\nServer: M 1.0.0\r\nDate: " + kResponseDate + "\r\n");
  // Time 0 is formatted as a real date, not taken as "no time given".
  EXPECT_EQ(BuildStatusBlock(200, 0, "M", "1"), "HTTP/1.1 200 OK\r\nServer: M 1\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n");
}

TEST(ResponseBlocks, HeaderBlocksAreByteExact) {
  const std::string head = "Last-Modified: " + kResponseDate + "\r\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\r\n";
  struct Case {
    int64_t length;
    int type;
    std::string name;
    ContentRange range;
    std::string middle;  // between Content-Type and Pragma
    std::string names;   // between Pragma and Connection
  };
  const std::string tagged = "Content-Disposition: attachment; filename=\"A - B.mp3\"\r\nicy-name:A - B.mp3\r\n"
                             "ice-name:A - B.mp3\r\nx-audiocast-name:A - B.mp3\r\n";
  const ContentRange whole{true, false, 0, 0};
  // A length of 0 leaves Content-Length out. With a range, the length is the whole size and
  // Content-Length covers only the part: 1000 to 4999 of 5000 gives 4999 - 1000 + 1 = 4000, as
  // both ends are inclusive.
  const Case cases[] = {
      {1000, 7, "", {}, "Content-Length: 1000\r\n", ""},
      {0, 1, "", {}, "", ""},
      {1000, 12, "A - B.mp3", {}, "Content-Length: 1000\r\n", tagged},
      {1000, 7, "", whole, "Content-Length: 1000\r\nAccept-Ranges: bytes\r\n", ""},
      {0, 7, "", whole, "Accept-Ranges: bytes\r\n", ""},
      {5000, 7, "", {true, true, 1000, 4999},
       "Content-Length: 4000\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 1000-4999/5000\r\n", ""},
      {5000, 7, "", {true, true, 0, 99},
       "Content-Length: 100\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 0-99/5000\r\n", ""},
      {1, 7, "", {true, true, 0, 0}, "Content-Length: 1\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 0-0/1\r\n", ""},
  };
  for (const Case& c : cases) {
    std::string expected = head + "Content-Type: " + ContentTypeFromCode(c.type) + "\r\n" + c.middle +
                           "Pragma: no-cache\r\n" + c.names + "Connection: close\r\n\r\n";
    EXPECT_EQ(BuildHeaderBlock(kResponseNow, c.length, c.type, c.name, c.range), expected) << c.length << " " << c.middle;
  }
}

TEST(ResponseBlocks, HeaderValuesLoseControlsAndQuotesAndAreBounded) {
  // The quote, CR and LF vanish and the rest closes up to "abSet-Cookie: x". A line break kept
  // here would end the header and start a new one.
  std::string block = BuildHeaderBlock(kResponseNow, 10, 0, "a\"b\r\nSet-Cookie: x");
  EXPECT_NE(block.find("filename=\"abSet-Cookie: x\"\r\n"), std::string::npos);
  EXPECT_EQ(block.find("\r\nSet-Cookie"), std::string::npos);

  // The limit is 256 bytes when none is passed.
  EXPECT_EQ(SanitizeHeaderValue(std::string(300, 'x')).size(), 256u);
  // A two-byte character across the limit is dropped whole.
  std::string cut = SanitizeHeaderValue(std::string(255, 'x') + "\xC3\xA9", 256);
  // The input has 257 bytes; a plain cut at 256 would leave a lone 0xC3, half a character.
  EXPECT_EQ(cut, std::string(255, 'x'));
}

TEST(ContentTypes, ExtensionsAndCodes) {
  struct Case {
    const char* extension;
    const char* type;
  };
  // Case doesn't matter but the leading dot does: "css" gets the plain text default, like an
  // unknown or empty extension.
  const Case cases[] = {
      {".htm", "text/html"},        {".HTML", "text/html"},
      {".txt", "text/plain; charset=iso-8859-1"},
      {".xyz", "text/plain; charset=iso-8859-1"},
      {"", "text/plain; charset=iso-8859-1"},
      {"css", "text/plain; charset=iso-8859-1"},
      {".css", "text/css"},         {".gif", "image/gif"},
      {".JPG", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".png", "image/png"},        {".ico", "image/ico"},
      {".mp3", "audio/mpeg"},       {".m3u", "audio/x-mpegurl"},
      {".wma", "audio/x-ms-wma"},   {".wav", "audio/x-wav"},
      {".ogg", "application/ogg"},  {".m4a", "audio/mp4"},
      {".m4p", "audio/mp4"},        {".M4B", "audio/mp4"},
      {".mp4", "audio/mp4"},        {".aac", "audio/mp4"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ContentTypeFromCode(ContentTypeCodeFromExtension(c.extension)), c.type) << c.extension;
  }
  // Codes outside the known ones fall back to the same default.
  EXPECT_STREQ(ContentTypeFromCode(99), "text/plain; charset=iso-8859-1");
  EXPECT_STREQ(ContentTypeFromCode(-1), "text/plain; charset=iso-8859-1");
}

TEST_F(PairFixture, PrefixMatching) {
  TestHandler stream(server_, "stream");
  TestHandler any(server_);
  EXPECT_EQ(stream.GetPrefix(), "/stream/");
  EXPECT_EQ(any.GetPrefix(), "");
  struct Case {
    const char* url;
    // Expected result of Match: the length of the matched prefix, 8 for "/stream/", or -1 for no
    // match. The handler without a prefix matches every URL here with 0.
    int stream;
  };
  const Case cases[] = {{"/stream/1/a.mp3", 8}, {"/Stream/1/a.mp3", -1}, {"/stream", -1}, {"/stream/", 8}, {"/", -1}};
  for (const Case& c : cases) {
    std::string text = std::string("GET ") + c.url + " HTTP/1.1\r\n\r\n";
    HttpRequest request;
    request.Parse(text.data(), text.size());
    EXPECT_EQ(stream.Match(request), c.stream) << c.url;
    EXPECT_EQ(any.Match(request), 0) << c.url;
  }
}

TEST_F(PairFixture, ErrorPageIsByteExact) {
  HandlerError handler(server_);
  // The Server line uses manager_title and the version, the page title server_title.
  handler.SendError(HttpException(404), *connection_);
  EXPECT_TRUE(connection_->ResponseStarted());
  EXPECT_EQ(Written(), "HTTP/1.1 404 File Not Found\r\nServer: Zintaro Manager 2.5.1b\r\nDate: " + kResponseDate +
                           "\r\n\r\n<html><title>Zintaro</title><body></body></html>\r\n");
}

TEST_F(PairFixture, ErrorPageCarriesExtraHeadersAndBody) {
  HandlerError handler(server_);
  // The extra header brings its own line end and lands between Date and the blank line.
  handler.SendError(HttpException(401, "WWW-Authenticate: Basic realm=\"Zintaro HTTP Server\"\r\n", "<h2>No.</h2>"),
                    *connection_);
  EXPECT_EQ(Written(), "HTTP/1.1 401 Unauthorized\r\nServer: Zintaro Manager 2.5.1b\r\nDate: " + kResponseDate +
                           "\r\nWWW-Authenticate: Basic realm=\"Zintaro HTTP Server\"\r\n\r\n"
                           "<html><title>Zintaro</title><body><h2>No.</h2></body></html>\r\n");
}

TEST_F(PairFixture, HeadersAndTextGoOutInOrder) {
  TestHandler handler(server_, "data");
  // The range announces 999 - 100 + 1 = 900 bytes although only four follow: WriteText doesn't
  // hold the text to the announced length.
  handler.WriteHeaders(*connection_, 206, 1000, 4, "", {true, true, 100, 999});
  Handler::WriteText(*connection_, "body");
  std::string out = Written();
  EXPECT_EQ(out, BuildStatusBlock(206, kResponseNow, "Zintaro Manager", "2.5.1b") +
                     BuildHeaderBlock(kResponseNow, 1000, 4, "", {true, true, 100, 999}) + "body");
}

TEST_F(PairFixture, WritingToAGoneClientNeverThrowsButSendDoes) {
  close(fds_[1]);
  // Keeps the destructor from closing this number a second time.
  fds_[1] = -1;
  TestHandler handler(server_, "data");
  EXPECT_NO_THROW(handler.WriteHeaders(*connection_, 200, 10, 0, ""));
  EXPECT_NO_THROW(Handler::WriteText(*connection_, "x"));
  // Send reports the lost peer to its caller, while the two handler helpers above swallow it.
  EXPECT_THROW(connection_->Send("more"), ConnectionReset);
}

}  // namespace
