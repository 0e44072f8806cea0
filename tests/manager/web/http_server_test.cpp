/*
 * Runs a real HttpServer on loopback and checks it through sockets, from accepting a connection to
 * closing it. The ServerTest fixture registers small handlers that echo, throw, send a lot or
 * wait, then starts the server on a free port; Exchange() or a Client sends raw text and the reply
 * is compared, often byte for byte, thanks to a fixed clock. Requests pass the parser, the host
 * and access checks and the access log before a handler sees them. Settings may change between
 * requests, while accounts are read when the server starts. Much of the rest covers limits,
 * shutdown and the threads that serve connections.
 */
#include "manager/web/http_server.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <optional>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/device/device_exception.h"
#include "manager/web/response_sink.h"
#include "manager/web/password_hash.h"
#include "web_test_util.h"

namespace {

using namespace std::chrono_literals;
using webtest::Client;
using webtest::Exchange;

// The same instant as kServerDate, and the source of the access log stamps expected below.
constexpr std::time_t kServerNow = 1700000000;
// Later than this only through a fault, however busy the machine.
constexpr auto kServerFarTooLate = 120s;
const std::string kServerDate = "Tue, 14 Nov 2023 22:13:20 GMT";
// Starts with the line break that ends the status line and closes its last header line, so it fits
// directly between a status and further headers. It must follow kServerDate, which has to be
// constructed first.
const std::string kStatusTail = "\r\nServer: Zintaro Manager 3.0.0\r\nDate: " + kServerDate + "\r\n";
const std::string kServerRealm = "WWW-Authenticate: Basic realm=\"Zintaro HTTP Server\"\r\n";

std::string ServerBase64(const std::string& text) {
  std::string out;
  // The source pumps the whole text at once and takes ownership of the filters made with new. The
  // false turns off line breaks, which would cut an Authorization header in two.
  CryptoPP::StringSource source(text, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}

// Builds the complete expected error response. The headers argument must end each of its lines
// with a line break, since the blank line is added right after it; an empty argument leaves just
// that blank line.
std::string ErrorPage(const std::string& status_line, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status_line + kStatusTail + headers + "\r\n<html><title>Zintaro</title><body>" + body +
         "</body></html>\r\n";
}

std::string ServerBodyOf(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  // A response without a complete head gives an empty body, so a dropped connection fails the
  // comparison instead of throwing.
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Loopback, the test titles and the fixed clock; no settings, no log.
HttpServerOptions BareOptions() {
  HttpServerOptions options;
  options.listen_address = "127.0.0.1";
  // These titles appear in the expected texts: the first and the version in the Server header, the
  // second in the realm and the page title.
  options.identity = {"Zintaro Manager", "Zintaro", "3.0.0"};
  options.clock = [] { return kServerNow; };
  return options;
}

// Without a line break find() gives npos and the whole text is returned; an empty response stays
// empty.
std::string ServerStatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Answers with its name and the URL.
class EchoHandler : public Handler {
 public:
  // The form without a name makes the handler that takes URLs no named handler matches.
  EchoHandler(HttpServer& server, std::string label) : Handler(server), label_(std::move(label)) {}
  EchoHandler(HttpServer& server, const std::string& name, std::string label)
      : Handler(server, name), label_(std::move(label)) {}
  bool ServesRemoteWithoutCredentials(const HttpRequest&) const override { return open_to_remote; }
  void Handle(HttpRequest& request, ResponseSink& response) override {
    // Counted on a server thread and read by the test, hence atomic. Tests use it to prove that a
    // refused request did not reach the handler.
    ++calls;
    std::string body = label_ + ":" + request.GetUrl();
    WriteHeaders(response, 200, static_cast<int64_t>(body.size()), 1, "");
    WriteText(response, body);
  }
  std::atomic<int> calls{0};
  bool open_to_remote = false;  // served to remote clients without credentials

 private:
  std::string label_;
};

// Fails in the way its URL names.
class ThrowHandler : public Handler {
 public:
  explicit ThrowHandler(HttpServer& server) : Handler(server, "throw") {}
  void Handle(HttpRequest& request, ResponseSink& response) override {
    // "/throw/" is seven characters long, so "/throw/device" leaves "device". A name not listed
    // below returns without writing.
    const std::string what = request.GetUrl().substr(7);
    if (what == "http404.htm") throw HttpException(404);
    if (what == "device") throw KernelDeviceException(0x80070057u, "<Oru>", "a & b");
    if (what == "missing") throw HttpFileError(true, "gone");
    if (what == "unreadable") throw HttpFileError(false, "denied");
    if (what == "fs") throw std::filesystem::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory));
    if (what == "std") throw std::runtime_error("boom");
    if (what == "int") throw 42;
    // The status line is already written when this throws, so the server can no longer turn the
    // failure into an error page.
    if (what == "late") {
      WriteHeaders(response, 200, 0, 1, "");
      WriteText(response, "partial");
      throw std::runtime_error("failed midway");
    }
  }
};

// Sends `size` bytes, noting whether the client went away meanwhile.
class BigHandler : public Handler {
 public:
  BigHandler(HttpServer& server, int64_t size) : Handler(server, "big"), size_(size) {}
  void Handle(HttpRequest&, ResponseSink& response) override {
    WriteHeaders(response, 200, size_, 7, "");
    std::string block(65536, 'x');
    try {
      // Sends whole blocks until size_ is reached: the default of 256 MiB takes 4096 sends, far
      // more than socket buffers hold, so a client that leaves or stalls is noticed midway.
      for (int64_t sent = 0; sent < size_; sent += static_cast<int64_t>(block.size())) response.Send(block);
    } catch (const ConnectionReset&) {
      reset_seen = true;
      // Passed on after being noted, so that the server sees the failure and ends the connection.
      throw;
    }
    finished = true;
  }
  std::atomic<bool> reset_seen{false};
  std::atomic<bool> finished{false};

 private:
  int64_t size_;
};

// Writes its headers, asks whether the client is still there and waits until released before the body;
// "/wait/headers" writes only the headers.
class WaitingHandler : public Handler {
 public:
  explicit WaitingHandler(HttpServer& server) : Handler(server, "wait") {}
  void Handle(HttpRequest& request, ResponseSink& response) override {
    // Announces the four bytes of "body", even for "/wait/headers", where none follow.
    WriteHeaders(response, 200, 4, 1, "");
    if (request.GetUrl() == "/wait/headers") return;
    // The one call on the response between the headers and the wait. The test reads the head
    // before it calls Release(), so the headers must not stay held back for the body.
    if (response.ClientGone()) return;
    std::unique_lock lock(mutex_);
    // The predicate covers a Release() that came before the wait as well as spurious wake-ups. The
    // time limit keeps a failed test from holding the server thread for good.
    released_.wait_for(lock, kServerFarTooLate, [this] { return release_; });
    response.Send("body");
  }
  // release_ stays true afterwards, so later requests to this handler no longer wait.
  void Release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

// Common ground for the server tests. A test prepares settings_, peer_owner_ and the accounts
// file, then calls StartServer(); the constructor and SetUp() start nothing, since several tests
// need their own server or limits.
class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The access log stamps are in local time; a fixed zone makes them match the expected text on
    // machines set to other zones.
    setenv("TZ", "UTC", 1);
    tzset();
    settings_.SetString("Gen_AppDataDir", dir_.Path());
  }

  // Builds a fresh server with the full set of handlers and starts it. peer_owner_ is handed over
  // here, so setting it later has no effect on a running server.
  void StartServer(HttpServerLimits limits = {}, int64_t big_size = 256ll << 20) {
    HttpServerOptions options = BareOptions();
    options.limits = limits;
    options.settings = &settings_;
    options.peer_owner = peer_owner_;
    options.access_log_path = dir_.File("state/httplog.html");
    // May be called from a server thread, so errors_ is guarded by the same mutex that Errors()
    // takes.
    options.error_log = [this](const std::string& text) {
      std::lock_guard lock(errors_mutex_);
      errors_.push_back(text);
    };
    server_ = std::make_unique<HttpServer>(nullptr, options);
    // AddHandler() takes ownership and returns a reference to the handler; the raw pointer kept
    // here serves to inspect it. The order counts further down: the second handler named "data"
    // must come after the first to show that the earlier one wins a tie.
    default_ = static_cast<EchoHandler*>(&server_->AddHandler(std::make_unique<EchoHandler>(*server_, "default")));
    stream_ = static_cast<EchoHandler*>(
        &server_->AddHandler(std::make_unique<EchoHandler>(*server_, "stream", "stream")));
    stream_->open_to_remote = true;
    server_->AddHandler(std::make_unique<EchoHandler>(*server_, "data", "data"));
    server_->AddHandler(std::make_unique<EchoHandler>(*server_, "stream/deep", "deep"));
    server_->AddHandler(std::make_unique<EchoHandler>(*server_, "data", "second data"));
    server_->AddHandler(std::make_unique<ThrowHandler>(*server_));
    big_ = static_cast<BigHandler*>(&server_->AddHandler(std::make_unique<BigHandler>(*server_, big_size)));
    waiting_ = static_cast<WaitingHandler*>(&server_->AddHandler(std::make_unique<WaitingHandler>(*server_)));
    port_ = server_->StartOnAnyPort();
    ASSERT_GT(port_, 0);
  }

  // Changes the file alone. A running server keeps the accounts it loaded until it is started
  // again.
  void WriteAccounts(const std::string& text) { webtest::WriteFile(dir_.File("httpauth.txt"), text); }
  std::string Log() {
    // Entries may still be buffered in the log object, so they are flushed before the file is
    // read.
    if (server_ && server_->AccessLogFile()) server_->AccessLogFile()->Flush();
    return webtest::ReadFile(dir_.File("state/httplog.html"));
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(errors_mutex_);
    // Returns a copy made under the lock, so the caller can look through it while the server goes
    // on logging.
    return errors_;
  }

  webtest::TempDir dir_;
  // The server holds a pointer to this, so it is declared before server_ and destroyed after it.
  MemoryWebSettings settings_;
  std::function<std::optional<uint32_t>(const sockaddr_in&, const sockaddr_in&)> peer_owner_;
  std::unique_ptr<HttpServer> server_;
  // The handler pointers belong to server_: they are invalid once it is reset, until the next
  // StartServer() sets them again.
  EchoHandler* default_ = nullptr;
  EchoHandler* stream_ = nullptr;
  BigHandler* big_ = nullptr;
  WaitingHandler* waiting_ = nullptr;
  int port_ = 0;
  std::mutex errors_mutex_;
  std::vector<std::string> errors_;
};

// The cuts fall inside the URL and twice inside the closing line breaks, where a reader that
// examines each piece by itself would miss the end of the head. The pauses make the pieces likely
// to arrive in separate reads. "default:/pieces" is 15 characters, the announced length.
TEST_F(ServerTest, RequestInPiecesIsProcessedOnceWhenItsHeadIsComplete) {
  StartServer();
  const char* pieces[] = {"GET /pie", "ces HTTP/1.1\r\nHost: 127.0.0.1\r", "\n\r", "\n"};
  Client client(port_);
  for (const char* piece : pieces) {
    client.Send(piece);
    std::this_thread::sleep_for(30ms);
  }
  std::string response = client.ReadAll();
  EXPECT_FALSE(client.TimedOut());
  EXPECT_EQ(response, "HTTP/1.1 200 OK" + kStatusTail + BuildHeaderBlock(kServerNow, 15, 1, "") + "default:/pieces");
  EXPECT_EQ(default_->calls, 1);
}

// A prefix matches whole path segments with exact case: "/stream/deepx" is not under "stream/deep"
// and falls back to "stream", while "/datafile" and "/Stream/x" go to the default handler.
// "/data/x" matches two handlers of equal length, and the one added first answers.
TEST_F(ServerTest, LongestPrefixWinsAndEarlierOnATie) {
  StartServer();
  struct Case {
    const char* url;
    const char* body;
  };
  const Case cases[] = {
      {"/data/x", "data:/data/x"},
      {"/stream/x", "stream:/stream/x"},
      {"/stream/deep/x", "deep:/stream/deep/x"},
      {"/stream/deepx", "stream:/stream/deepx"},
      {"/datafile", "default:/datafile"},
      {"/", "default:/"},
      {"/Stream/x", "default:/Stream/x"},
  };
  for (const Case& c : cases) {
    std::string response = Exchange(port_, std::string("GET ") + c.url + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ServerBodyOf(response), c.body) << c.url;
  }
}

TEST_F(ServerTest, NoMatchingHandlerGives404) {
  // A server of its own, since the fixture's has a default handler that would take the URL.
  HttpServer server(nullptr, BareOptions());
  server.AddHandler(std::make_unique<EchoHandler>(server, "data", "data"));
  int port = server.StartOnAnyPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(Exchange(port, "GET /x HTTP/1.1\r\n\r\n"), ErrorPage("404 File Not Found", "", ""));
}

TEST_F(ServerTest, ParserFailuresBecomeErrorPages) {
  StartServer();
  EXPECT_EQ(Exchange(port_, "BREW / HTTP/1.1\r\n\r\n"), ErrorPage("405 Method Not Allowed", "", ""));
  EXPECT_EQ(Exchange(port_, "TRACE / HTTP/1.1\r\n\r\n"), ErrorPage("405 Method Not Allowed", "", ""));
  EXPECT_EQ(Exchange(port_, "GET /x FTP/1.0\r\n\r\n"), ErrorPage("400 Bad Request", "", ""));
  EXPECT_EQ(Exchange(port_, "GET /a%00b HTTP/1.1\r\n\r\n"), ErrorPage("400 Bad Request", "", ""));
  // The refusals above happen before a handler is chosen.
  EXPECT_EQ(default_->calls, 0);
}

TEST_F(ServerTest, RemoteClientsNeedAccountsLocalOnesDoNot) {
  StartServer();
  // No accounts file: a remote page request gets the explanation with status 200.
  const std::string no_accounts =
      "<h2>No remote access accounts set up.</h2><p>No accounts for remote access have been set up on this Zintaro "
      "server yet.  Please go to the computer where Zintaro is running, right-click on the systray icon, select "
      "\"Zintaro Manager Options\" and then set up at least one remote access account under \"Zintaro HTTP "
      "Options\".</p>";
  EXPECT_EQ(Exchange(port_, "GET / HTTP/1.1\r\n\r\n", "127.0.0.2"), ErrorPage("200 OK", "", no_accounts));
  // Streams need no credentials; local clients neither.
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /stream/1/a.mp3 HTTP/1.1\r\n\r\n", "127.0.0.2")), "stream:/stream/1/a.mp3");
  // Sent without credentials from loopback. This is the one request here that reaches default_:
  // the remote page got the explanation instead and the stream went to its own handler.
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /x HTTP/1.1\r\n\r\n")), "default:/x");
  EXPECT_EQ(default_->calls, 1);
}

// An accounts file that is no regular file of the user's own, that others may write or that is too large
// is never read: the console says why, local pages go on, remote clients are refused.
TEST_F(ServerTest, AnAccountsFileUnsafeToReadRefusesRemoteAccess) {
  const std::string path = dir_.File("httpauth.txt");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string problem;
  };
  // Each row prepares the path in its own way. The pipe and the device would block or never end if
  // they were simply read; the large file is 13 bytes over 1 MiB.
  const std::vector<Case> cases = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, " is not a regular file"},
      {"link to a device", [&] { std::filesystem::create_symlink("/dev/zero", path); }, " is not a regular file"},
      {"open to others", [&] { WriteAccounts("alice:secret\n"); ::chmod(path.c_str(), 0666); },
       " may be written by other users"},
      {"too large", [&] { WriteAccounts("alice:secret\n" + std::string(1u << 20, '#')); }, " is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    // The old server goes first, and StartServer() then makes a new one that reads the file at its
    // start.
    server_.reset();
    std::filesystem::remove(path);
    c.make();
    {
      // Emptied for each row, so that the single message expected below belongs to this start.
      std::lock_guard lock(errors_mutex_);
      errors_.clear();
    }
    // Opening a pipe that has no writer can block for good, so the time taken by the start is part
    // of the check.
    const auto began = std::chrono::steady_clock::now();
    StartServer();
    EXPECT_LT(std::chrono::steady_clock::now() - began, kServerFarTooLate) << c.what;
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0], "web server: the accounts file " + path + c.problem +
                             "; remote access is refused, local pages are served") << c.what;
    // Sent with credentials, so the 403 comes from the rejected file and not from a missing login.
    const std::string remote = Exchange(port_, "GET / HTTP/1.1\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n",
                                        "127.0.0.2");
    EXPECT_EQ(remote.substr(0, 22), "HTTP/1.1 403 Forbidden") << c.what;
    EXPECT_NE(remote.find("Remote access is refused"), std::string::npos) << c.what;
    EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /x HTTP/1.1\r\n\r\n")), "default:/x") << c.what;
  }
  // A private file is read again at the next start.
  server_.reset();
  std::filesystem::remove(path);
  WriteAccounts("alice:" + HashPassword("secret", 1000) + "\n");
  {
    std::lock_guard lock(errors_mutex_);
    errors_.clear();
  }
  StartServer();
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /y HTTP/1.1\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n", "127.0.0.2")),
            "default:/y");
}

// The server's end of a connection is the listener's address, or the one the client reached when the
// server listens on every address.
TEST_F(ServerTest, AClientOnTheServersOwnAddressIsLocal) {
  // Has to exist before the start, so that the remote client gets 401 and not the page about
  // missing accounts.
  WriteAccounts("alice:secret\n");
  for (const char* listen_address : {"127.0.0.2", "0.0.0.0"}) {
    SCOPED_TRACE(listen_address);
    HttpServerOptions options = BareOptions();
    options.listen_address = listen_address;
    options.settings = &settings_;
    HttpServer server(nullptr, options);
    server.AddHandler(std::make_unique<EchoHandler>(server, "default"));
    int port = server.StartOnAnyPort();
    ASSERT_GT(port, 0);
    {
      // The client's second argument is the address it connects from, the third the one it
      // connects to. Both are equal here, which makes it local even though it isn't 127.0.0.1.
      Client own(port, "127.0.0.2", "127.0.0.2");
      own.Send("GET /own HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(port) + "\r\n\r\n");
      EXPECT_EQ(ServerBodyOf(own.ReadAll()), "default:/own");
    }
    Client other(port, "127.0.0.3", "127.0.0.2");
    other.Send("GET /other HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ServerStatusLine(other.ReadAll()), "HTTP/1.1 401 Unauthorized");
  }
}

// The replies differ in their body text but share the 401 and the WWW-Authenticate header, which
// is what makes a browser ask for a login. "Secret" against "secret" shows that passwords are
// compared with their case.
TEST_F(ServerTest, TheThreeRefusalsCarryTheRealm) {
  WriteAccounts("alice:secret\r\n");
  StartServer();
  struct Case {
    std::string header;
    std::string body;
  };
  const Case cases[] = {
      {"", "<h2>Authorization failed.</h2><p>No authorization data found in HTTP headers.</p>"},
      {"Authorization: basic " + ServerBase64("alice:secret") + "\r\n",
       "<h2>Authorization failed.</h2><p>This Zintaro server only supports Basic HTTP Authentication.</p>"},
      {"Authorization: Basic " + ServerBase64("alice:Secret") + "\r\n",
       "<h2>Authorization failed.</h2><p>Your username and password do not match any accounts set up on this "
       "Zintaro server.</p>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(port_, "GET /index.html HTTP/1.1\r\n" + c.header + "\r\n", "127.0.0.2"),
              ErrorPage("401 Unauthorized", kServerRealm, c.body))
        << c.header;
  }
  EXPECT_EQ(default_->calls, 0);
}

TEST_F(ServerTest, HashedAndPlainRecordsAreAccepted) {
  // Covers the forms a record may take: carriage returns at line ends, a comment line, blanks
  // around a record, a note after it and a password with a blank. "bob:plain:text" divides at the
  // first colon, so the password is "plain:text".
  WriteAccounts("# accounts\r\nalice:" + HashPassword("wonder land", 2000) + "\r\n  bob:plain:text  # note\r\n");
  StartServer();
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /a HTTP/1.1\r\nAuthorization: Basic " + ServerBase64("alice:wonder land") + "\r\n\r\n",
                            "127.0.0.2")),
            "default:/a");
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /b HTTP/1.1\r\nAuthorization: Basic " + ServerBase64("bob:plain:text") + "\r\n\r\n",
                            "127.0.0.2")),
            "default:/b");
  EXPECT_EQ(ServerStatusLine(Exchange(
                port_, "GET /c HTTP/1.1\r\nAuthorization: Basic " + ServerBase64("alice:wonderland") + "\r\n\r\n", "127.0.0.2")),
            "HTTP/1.1 401 Unauthorized");
  // Two of the three requests were accepted; "wonderland" without its blank was not.
  EXPECT_EQ(default_->calls, 2);
}

TEST_F(ServerTest, FailedLoginsFromAnAddressAreDelayed) {
  WriteAccounts("alice:" + HashPassword("secret") + "\n");
  StartServer();
  const std::string wrong = "GET / HTTP/1.1\r\nAuthorization: Basic " + ServerBase64("alice:guess") + "\r\n\r\n";
  const std::string right = "GET / HTTP/1.1\r\nAuthorization: Basic " + ServerBase64("alice:secret") + "\r\n\r\n";
  // After a failure the next checks wait 250 ms, then 500 ms after the failure before them: from before
  // the first failure, at least 750 ms however slowly the exchanges go.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ServerStatusLine(Exchange(port_, wrong, "127.0.0.2")), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(ServerStatusLine(Exchange(port_, wrong, "127.0.0.2")), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(ServerStatusLine(Exchange(port_, right, "127.0.0.2")), "HTTP/1.1 200 OK");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 750ms);
  // Four guesses at once take their turns too: from before the failure ahead of them, 250 ms each.
  const auto wave = std::chrono::steady_clock::now();
  // One failure ahead of the wave, so that the first of the four guesses has something to wait for
  // as well.
  EXPECT_EQ(ServerStatusLine(Exchange(port_, wrong, "127.0.0.2")), "HTTP/1.1 401 Unauthorized");
  std::vector<std::thread> guesses;
  for (int i = 0; i < 4; ++i) {
    guesses.emplace_back([&] { EXPECT_EQ(ServerStatusLine(Exchange(port_, wrong, "127.0.0.2")), "HTTP/1.1 401 Unauthorized"); });
  }
  // The threads use the local strings by reference and must end before the time is taken: four
  // turns of 250 ms make the 1000 ms below.
  for (std::thread& guess : guesses) guess.join();
  EXPECT_GE(std::chrono::steady_clock::now() - wave, 1000ms);
  // Another address is not held up by them.
  EXPECT_EQ(ServerStatusLine(Exchange(port_, right, "127.0.0.3")), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, AccountsAreReloadedOnlyByStart) {
  StartServer();
  WriteAccounts("alice:secret\n");
  // Still 200 although the file now has an account: the running server answers with its page about
  // missing accounts. After Shutdown() and a new start the same request gets 401.
  EXPECT_EQ(ServerStatusLine(Exchange(port_, "GET / HTTP/1.1\r\n\r\n", "127.0.0.2")), "HTTP/1.1 200 OK");
  server_->Shutdown();
  int port = server_->StartOnAnyPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(ServerStatusLine(Exchange(port, "GET / HTTP/1.1\r\n\r\n", "127.0.0.2")), "HTTP/1.1 401 Unauthorized");
}

// The block comes before the other access rules: neither a stream, which is open to remote
// clients, nor correct credentials get past it, while local requests go on. Changing the setting
// back takes effect without a restart.
TEST_F(ServerTest, BlockRemoteRefusesEveryRemoteRequest) {
  WriteAccounts("alice:secret\n");
  settings_.SetDword("Skr_BlockRemote", 1);
  StartServer();
  // No realm header here, unlike the other 401 replies, since a login would not help.
  const std::string blocked = ErrorPage("401 Unauthorized", "", "Remote access is blocked.");
  EXPECT_EQ(Exchange(port_, "GET /stream/1/a.mp3 HTTP/1.1\r\n\r\n", "127.0.0.2"), blocked);
  EXPECT_EQ(Exchange(port_, "GET / HTTP/1.1\r\nAuthorization: Basic " + ServerBase64("alice:secret") + "\r\n\r\n", "127.0.0.2"),
            blocked);
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /stream/1/a.mp3 HTTP/1.1\r\n\r\n")), "stream:/stream/1/a.mp3");
  settings_.SetDword("Skr_BlockRemote", 0);
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /stream/1/a.mp3 HTTP/1.1\r\n\r\n", "127.0.0.2")), "stream:/stream/1/a.mp3");
}

TEST_F(ServerTest, LocalRequestsMustNameThisMachine) {
  StartServer();
  char host[256] = {};
  // One byte less than the buffer, which is zeroed, so the name stays terminated even if it is cut
  // short.
  gethostname(host, sizeof host - 1);
  std::string own_name = host;
  // Upper case shows that the comparison ignores case. The cast matters because toupper() is
  // undefined for negative char values.
  for (char& c : own_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The port in the header is not compared: 8048 and 80 are accepted whatever port the server got.
  // Other 127 addresses and both spellings of the IPv6 loopback count as this machine too.
  const std::string accepted[] = {"localhost", "LOCALHOST:8048", "127.0.0.1", "127.0.0.1:80", "127.9.9.9",
                                  "[::1]:8048", "::1", own_name};
  for (const std::string& name : accepted) {
    EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /x HTTP/1.1\r\nHost: " + name + "\r\n\r\n")), "default:/x") << name;
  }
  // An empty Host is refused, although a request with no Host line at all is served, as the other
  // tests show.
  const std::string refused[] = {"evil.example", "evil.example:8048", "localhost.evil.example", "10.1.2.3", ""};
  for (const std::string& name : refused) {
    EXPECT_EQ(Exchange(port_, "GET /x HTTP/1.1\r\nHost: " + name + "\r\n\r\n"),
              ErrorPage("403 Forbidden", "", "Forbidden"))
        << name;
  }
  // One call for each of the eight accepted names and none for the refused ones.
  EXPECT_EQ(default_->calls, 8);
}

TEST_F(ServerTest, AccessLogEntriesAndTheirFilter) {
  WriteAccounts("alice:secret\n");
  settings_.SetDword("Skr_LogLocal", 1);
  settings_.SetDword("Skr_LogRemote", 1);
  StartServer();
  const std::string auth = "Authorization: Basic " + ServerBase64("alice:secret") + "\r\n";
  // With Skr_LogPages unset, "/" is logged but the stylesheet, the log page and "/index.html" are
  // not.
  Exchange(port_, "GET / HTTP/1.1\r\n\r\n");
  Exchange(port_, "GET /skin.css HTTP/1.1\r\n\r\n");
  Exchange(port_, "GET /log.html HTTP/1.1\r\n\r\n");
  Exchange(port_, "GET /index.html?x=1 HTTP/1.1\r\n\r\n");
  // Logged by its file name alone, percent-decoded and then escaped for HTML. Without credentials
  // the user is shown as "local" even for a remote address.
  Exchange(port_, "GET /stream/12/Song%20%3Cb%3E.mp3 HTTP/1.1\r\n\r\n", "127.0.0.2");
  Exchange(port_, "GET / HTTP/1.1\r\n" + auth + "\r\n", "127.0.0.2");
  // From here on named pages are logged too, without their query, so "/index.html?x=1" appears as
  // "/index.html". The log page itself is still left out.
  settings_.SetDword("Skr_LogPages", 1);
  Exchange(port_, "GET /index.html?x=1 HTTP/1.1\r\n" + auth + "\r\n", "127.0.0.2");
  Exchange(port_, "GET /log.html HTTP/1.1\r\n\r\n");
  // Refused requests are not logged; a request that passed the checks is logged before its handler fails.
  Exchange(port_, "GET /index.html HTTP/1.1\r\n\r\n", "127.0.0.2");
  Exchange(port_, "BREW / HTTP/1.1\r\n\r\n");
  Exchange(port_, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  EXPECT_EQ(ServerStatusLine(Exchange(port_, "GET /throw/http404.htm HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 File Not Found");
  // Each switch covers its own kind of client, so after both are off the last two requests leave
  // no entry.
  settings_.SetDword("Skr_LogLocal", 0);
  Exchange(port_, "GET / HTTP/1.1\r\n\r\n");
  settings_.SetDword("Skr_LogRemote", 0);
  Exchange(port_, "GET / HTTP/1.1\r\n" + auth + "\r\n", "127.0.0.2");

  // The fixed clock and the UTC zone from SetUp() give this stamp for each entry.
  const std::string stamp = "\t[ 11-14-23 22:13:20 ]\t";
  EXPECT_EQ(Log(), "127.0.0.1" + stamp + "(user: local)\t/<br>\r\n" +
                       "127.0.0.2" + stamp + "(user: local)\tSong &lt;b&gt;.mp3<br>\r\n" +
                       "127.0.0.2" + stamp + "(user: alice)\t/<br>\r\n" +
                       "127.0.0.2" + stamp + "(user: alice)\t/index.html<br>\r\n" +
                       "127.0.0.1" + stamp + "(user: local)\t/throw/http404.htm<br>\r\n");
}

// File failures give 404 when the file is missing and 500 when it can't be read; both share one
// text. Device errors show their code and details with HTML characters escaped. Other exceptions,
// even a thrown int, give a bare 500 without the exception's text.
TEST_F(ServerTest, FailuresMapToErrorPages) {
  StartServer();
  struct Case {
    const char* url;
    std::string response;
  };
  const Case cases[] = {
      {"/throw/device", ErrorPage("500 Internal Server Error", "",
                                  "500: Server Error<br><br>Code: 0x80070057<br>Source: &lt;Oru&gt;<br>Detail: a &amp; b")},
      {"/throw/missing", ErrorPage("404 File Not Found", "", "Request handler could not find file.")},
      {"/throw/unreadable", ErrorPage("500 Internal Server Error", "", "Request handler could not find file.")},
      {"/throw/fs", ErrorPage("404 File Not Found", "", "Request handler could not find file.")},
      {"/throw/std", ErrorPage("500 Internal Server Error", "", "")},
      {"/throw/int", ErrorPage("500 Internal Server Error", "", "")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(port_, std::string("GET ") + c.url + " HTTP/1.1\r\n\r\n"), c.response) << c.url;
  }
}

TEST_F(ServerTest, AFailureAfterTheStatusLineOnlyClosesTheConnection) {
  StartServer();
  std::string response = Exchange(port_, "GET /throw/late HTTP/1.1\r\n\r\n");
  EXPECT_EQ(response, "HTTP/1.1 200 OK" + kStatusTail + BuildHeaderBlock(kServerNow, 0, 1, "") + "partial");
  // The client may see the connection close before the server thread has logged the error, so the
  // test waits for it.
  ASSERT_TRUE(webtest::WaitFor([&] { return !Errors().empty(); }));
  EXPECT_NE(Errors()[0].find("failed midway"), std::string::npos);
}

// The handler doesn't read the body. Closing a socket with unread data makes TCP send a reset,
// which could destroy the answer on its way, so the server has to deal with the rest of the body
// before it closes.
TEST_F(ServerTest, ARequestWithABodyStillGetsItsWholeAnswer) {
  StartServer();
  Client client(port_);
  client.Send("POST /form HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'b'));
  std::string response = client.ReadAll();
  EXPECT_FALSE(client.WasReset());
  EXPECT_EQ(ServerBodyOf(response), "default:/form");
}

TEST_F(ServerTest, TheConnectionClosesAfterOneResponse) {
  StartServer();
  Client client(port_);
  // Two requests in one send, with keep-alive asked for: the second must be dropped, not answered.
  client.Send("GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  std::string response = client.ReadAll();
  EXPECT_FALSE(client.TimedOut());
  EXPECT_EQ(ServerBodyOf(response), "default:/a");
  EXPECT_EQ(default_->calls, 1);
}

TEST_F(ServerTest, OversizedHeadGets400) {
  HttpServerLimits limits;
  limits.max_head_bytes = 1024;
  StartServer(limits);
  // Without an end of head and with one past the limit.
  EXPECT_EQ(Exchange(port_, "GET /" + std::string(3000, 'a')), ErrorPage("400 Bad Request", "", ""));
  EXPECT_EQ(Exchange(port_, "GET /" + std::string(1100, 'a') + " HTTP/1.1\r\n\r\n"), ErrorPage("400 Bad Request", "", ""));
  // "GET /", 900 letters and the rest of the line with the blank line make 918 bytes, under the
  // limit of 1024; with 1100 letters it is 1118.
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /" + std::string(900, 'a') + " HTTP/1.1\r\n\r\n")), "default:/" + std::string(900, 'a'));
  EXPECT_EQ(default_->calls, 1);
}

TEST_F(ServerTest, SlowClientIsDisconnected) {
  HttpServerLimits limits;
  limits.head_timeout = 300ms;
  StartServer(limits);
  Client client(port_);
  // A complete line but no blank line, so the head never ends and the head limit has to act. The
  // connection closes without an error page.
  client.Send("GET / HTTP/1.1\r\n");
  auto start = std::chrono::steady_clock::now();
  std::string response = client.ReadAll(kServerFarTooLate);
  EXPECT_FALSE(client.TimedOut());
  EXPECT_EQ(response, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kServerFarTooLate);
  EXPECT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 0; }));
  EXPECT_EQ(default_->calls, 0);
}

TEST_F(ServerTest, ASilentClientIsDisconnectedAfterTheFirstByteLimit) {
  HttpServerLimits limits;
  limits.first_byte_timeout = 200ms;
  StartServer(limits);
  for (int attempt = 1;; ++attempt) {
    const auto connecting = std::chrono::steady_clock::now();
    Client started(port_), silent(port_);
    started.Send("GET /slow HTTP/1.1\r\n");
    // Sent later than this, the first bytes may have come past the limit on a loaded machine: such a
    // try tells nothing of the started client and is made again.
    const bool in_time = std::chrono::steady_clock::now() - connecting < 150ms;
    // Returns once the silent client is dropped. If the first bytes of the other came in time, it
    // has by now outlived the first-byte limit, and the steps below show that it wasn't dropped
    // with it.
    EXPECT_EQ(silent.ReadAll(kServerFarTooLate), "");
    EXPECT_FALSE(silent.TimedOut());
    // After 20 tries the check is made regardless, so a machine that is too slow gives a failure
    // and not an endless loop.
    if (!in_time && attempt < 20) continue;
    // A head that has begun has the whole head's limit.
    started.Send("\r\n");
    EXPECT_EQ(ServerBodyOf(started.ReadAll()), "default:/slow");
    break;
  }
}

// Slow clients that send a partial head and wait, from one address or from many, blocked or not.
TEST_F(ServerTest, SlowRemoteClientsLeaveRoomForLocalOnes) {
  StartServer();
  for (bool blocked : {false, true}) {
    settings_.SetDword("Skr_BlockRemote", blocked ? 1 : 0);
    for (bool one_address : {true, false}) {
      SCOPED_TRACE(std::string(one_address ? "one address" : "many addresses") + (blocked ? ", blocked" : ""));
      std::vector<std::unique_ptr<Client>> slow;
      for (int i = 0; i < 64; ++i) {
        const std::string address = one_address ? "127.0.0.2" : "127.0.1." + std::to_string(10 + i);
        slow.push_back(std::make_unique<Client>(port_, address.c_str()));
        slow.back()->Send("GET / HTTP/1.1\r\nHo");
      }
      // A few from one address, and never the local clients' slots.
      const int kept = one_address ? 8 : 56;
      if (!blocked) {
        ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == kept; }));
      }
      int served = 0;
      for (int i = 0; i < 100; ++i) {
        // The requests run one after the other and compare the full body, so a local client that
        // was turned away shows up as a missing count.
        served += ServerBodyOf(Exchange(port_, "GET /local" + std::to_string(i) + " HTTP/1.1\r\n\r\n")) ==
                  "default:/local" + std::to_string(i);
      }
      EXPECT_EQ(served, 100);
      if (!blocked) {
        EXPECT_EQ(server_->ActiveConnections(), kept);
      }
      slow.clear();
      // The next combination counts connections again, so those of this one have to be gone first.
      ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 0; }));
    }
  }
}

TEST_F(ServerTest, AnotherUsersLoopbackClientIsRemote) {
  std::optional<uint32_t> owner = getuid() + 1;
  // Set before StartServer(), which passes it on. It captures owner by reference, so the
  // assignments below change what later requests see without a restart.
  peer_owner_ = [&owner](const sockaddr_in&, const sockaddr_in&) { return owner; };
  StartServer();
  // Written after the start, so the server is stopped and started again to load it.
  WriteAccounts("alice:secret\n");
  server_->Shutdown();
  port_ = server_->StartOnAnyPort();
  EXPECT_EQ(ServerStatusLine(Exchange(port_, "GET /x HTTP/1.1\r\n\r\n")), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /x HTTP/1.1\r\nAuthorization: Basic " + ServerBase64("alice:secret") + "\r\n\r\n")),
            "default:/x");
  settings_.SetDword("Skr_BlockRemote", 1);
  EXPECT_EQ(Exchange(port_, "GET /x HTTP/1.1\r\n\r\n"), ErrorPage("401 Unauthorized", "", "Remote access is blocked."));
  settings_.SetDword("Skr_BlockRemote", 0);
  // An unknown owner is not the user either; the user's own client is local.
  owner = std::nullopt;
  EXPECT_EQ(ServerStatusLine(Exchange(port_, "GET /x HTTP/1.1\r\n\r\n")), "HTTP/1.1 401 Unauthorized");
  owner = getuid();
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /own HTTP/1.1\r\n\r\n")), "default:/own");
}

// A real second user: a child process that takes the id of "nobody" before it connects.
TEST_F(ServerTest, AnotherUserOnThisMachineIsServedAsRemote) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartServer();
  WriteAccounts("alice:secret\n");
  server_->Shutdown();
  port_ = server_->StartOnAnyPort();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Built before the fork, so the child allocates no memory: another thread may have held the
  // allocator's lock at that moment.
  const std::string request = "GET /x HTTP/1.1\r\n\r\n";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the parent has other threads.
    char reply[512] = {};
    ssize_t length = 0;
    // Groups and group id go first: once the user id is given up, the process may no longer change
    // them.
    if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in server{};
      server.sin_family = AF_INET;
      server.sin_port = htons(static_cast<uint16_t>(port_));
      server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0 &&
          send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        // Waits until the buffer is full or the server closes, so a reply that comes in several
        // segments is still read whole, up to 511 bytes.
        length = recv(fd, reply, sizeof reply - 1, MSG_WAITALL);
      }
    }
    if (length > 0 && write(pipe_fds[1], reply, static_cast<size_t>(length)) < 0) _exit(2);
    // _exit() skips the exit handlers and destructors that belong to the parent's test run.
    _exit(0);
  }
  // Must be closed here: while the parent holds a writing end, read() would never report the end
  // of the data.
  close(pipe_fds[1]);
  std::string reply;
  char chunk[512];
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) reply.append(chunk, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(ServerStatusLine(reply), "HTTP/1.1 401 Unauthorized");
  // The same bytes from the parent's own user are served without a login, so the user alone makes
  // the difference.
  EXPECT_EQ(ServerBodyOf(Exchange(port_, request)), "default:/x");
}

TEST_F(ServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  HttpServerLimits limits;
  limits.max_connections = 2;
  StartServer(limits);
  Client first(port_), second(port_);
  first.Send("GET /1 HTTP/1.1\r\n");
  second.Send("GET /2 HTTP/1.1\r\n");
  // Both slots must be in use before the third client connects; otherwise it could take one of
  // them.
  ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 2; }));
  Client third(port_);
  third.Send("GET /3 HTTP/1.1\r\n\r\n");
  // Closed without an error page, although its request was complete.
  EXPECT_EQ(third.ReadAll(kServerFarTooLate), "");
  EXPECT_FALSE(third.TimedOut());
  first.Send("\r\n");
  second.Send("\r\n");
  EXPECT_EQ(ServerBodyOf(first.ReadAll()), "default:/1");
  EXPECT_EQ(ServerBodyOf(second.ReadAll()), "default:/2");
  ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 0; }));
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /4 HTTP/1.1\r\n\r\n")), "default:/4");
}

TEST_F(ServerTest, ClientResetMidResponseEndsOnlyThatConnection) {
  StartServer();
  {
    Client client(port_);
    client.Send("GET /big/x HTTP/1.1\r\n\r\n");
    char chunk[65536];
    size_t got = 0;
    // Reads 1 MiB first, so the handler is surely in the middle of sending its 256 MiB when the
    // client goes.
    while (got < (1u << 20)) {
      ssize_t n = recv(client.Fd(), chunk, sizeof chunk, 0);
      ASSERT_GT(n, 0);
      got += static_cast<size_t>(n);
    }
    // The handler should see ConnectionReset while sending; reset_seen is set just in that catch.
    client.Reset();
  }
  ASSERT_TRUE(webtest::WaitFor([&] { return big_->reset_seen.load(); }));
  EXPECT_FALSE(big_->finished);
  ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 0; }));
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /after HTTP/1.1\r\n\r\n")), "default:/after");
}

TEST_F(ServerTest, AClientThatStopsReadingIsDroppedAfterTheStallLimit) {
  HttpServerLimits limits;
  limits.send_stall_timeout = 300ms;
  StartServer(limits);
  Client client(port_);
  int small = 4096;
  // A small receive buffer fills quickly, after which the server's send can make no progress and
  // the stall limit starts to count.
  setsockopt(client.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  client.Send("GET /big/x HTTP/1.1\r\n\r\n");
  // A stall reaches the handler as the same ConnectionReset that a client's reset causes.
  ASSERT_TRUE(webtest::WaitFor([&] { return big_->reset_seen.load(); }, kServerFarTooLate));
  EXPECT_FALSE(big_->finished);
  ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 0; }));
}

TEST_F(ServerTest, StartRefusesPortsOutsideTheRangeAndTakenPorts) {
  StartServer();
  // Default options are enough here: ports outside 1 to 65535 are refused before an address
  // matters.
  HttpServer other(nullptr, HttpServerOptions{});
  EXPECT_FALSE(other.Start(0));
  EXPECT_FALSE(other.Start(65536));
  EXPECT_FALSE(other.Start(-1));
  EXPECT_FALSE(other.Start(99999));
  HttpServerOptions loopback;
  loopback.listen_address = "127.0.0.1";
  HttpServer same_port(nullptr, loopback);
  EXPECT_FALSE(same_port.Start(port_));
  server_->Shutdown();
  // A second call on a stopped server must do no harm.
  server_->Shutdown();
  EXPECT_THROW(Client client(port_), std::runtime_error);
  // The same object starts again on its old port, with its handlers still registered.
  EXPECT_TRUE(server_->Start(port_));
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /again HTTP/1.1\r\n\r\n")), "default:/again");
}

// Headers wait for the body's first bytes, but not while the handler waits, nor when no body follows.
TEST_F(ServerTest, HeadersGoOutBeforeTheHandlerWaitsAndWithoutABody) {
  StartServer();
  const std::string head = "HTTP/1.1 200 OK" + kStatusTail + BuildHeaderBlock(kServerNow, 4, 1, "");
  // The announced four bytes never come; Exchange() returns the bare head once the connection
  // closes.
  EXPECT_EQ(Exchange(port_, "GET /wait/headers HTTP/1.1\r\n\r\n"), head);

  // The head comes while the handler waits to be released.
  Client client(port_);
  client.Send("GET /wait/x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadUntil("\r\n\r\n", kServerFarTooLate), head);
  waiting_->Release();
  EXPECT_EQ(client.ReadAll(), "body");
  EXPECT_FALSE(client.TimedOut());
}

// Shutdown stops the listening at once; a connection being served runs to its end, and Start listens again.
TEST_F(ServerTest, ShutdownLetsServedConnectionsFinishAndStartListensAgain) {
  StartServer();
  // Both are left in the middle of their head, so they are being served when Shutdown() comes: the
  // first finishes while nothing listens, the second after the new start.
  Client first(port_), second(port_);
  first.Send("GET /first HTTP/1.1\r\n");
  second.Send("GET /second HTTP/1.1\r\n");
  ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 2; }));
  const int old_port = port_;
  server_->Shutdown();
  EXPECT_FALSE(server_->Listening());
  // Client throws when it can't connect, which is how a closed listener shows.
  EXPECT_THROW(Client refused(old_port), std::runtime_error);
  first.Send("\r\n");
  EXPECT_EQ(ServerBodyOf(first.ReadAll()), "default:/first");

  port_ = server_->StartOnAnyPort();
  ASSERT_GT(port_, 0);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /again" + std::to_string(i) + " HTTP/1.1\r\n\r\n")),
              "default:/again" + std::to_string(i));
  }
  second.Send("\r\n");
  EXPECT_EQ(ServerBodyOf(second.ReadAll()), "default:/second");
  ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == 0; }));
}

// The processors this process may run on (at most 64); 0 when unknown.
int Processors() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // Asks for the affinity mask and not the machine's processor count, so a limited container or
  // taskset is respected.
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
  return std::min(CPU_COUNT(&cpus), 64);
}

// The sockets listening on a TCP port of this machine (IPv4), from the kernel's table.
int ListenersOnPort(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  char wanted[8];
  // The kernel writes ports as four upper-case hex digits, so port 8080 is searched for as
  // ":1F90".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is a listening socket. Comparing the last five characters of the local address
    // matches the port whatever the address is.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) ++count;
  }
  return count;
}

// One listening socket on the port, served by every thread of the pool; a port that another socket holds
// (in an SO_REUSEPORT group of its own too) is refused, and Shutdown closes it.
TEST_F(ServerTest, OneListenerOnThePortServedByThePoolAndAPortTakenIsRefused) {
  StartServer();
  // Several listeners sharing the port through SO_REUSEPORT would show up as a higher count.
  EXPECT_EQ(ListenersOnPort(port_), 1);
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(ServerBodyOf(Exchange(port_, "GET /n" + std::to_string(i) + " HTTP/1.1\r\n\r\n")),
              "default:/n" + std::to_string(i));
  }
  server_->Shutdown();
  EXPECT_EQ(ListenersOnPort(port_), 0);

  const int taker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taker, 0);
  int on = 1;
  setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // With this option on both sides Linux lets sockets of one user share a port. The taker sets it
  // so that Start() must refuse the port even then. Its address is left at zero, meaning all
  // interfaces, which covers loopback as well.
  setsockopt(taker, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(bind(taker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taker, 4), 0);
  EXPECT_FALSE(server_->Start(port_));
  close(taker);
  // Once the other socket is closed the same port must work again, with one listener as before.
  EXPECT_TRUE(server_->Start(port_));
  EXPECT_EQ(ListenersOnPort(port_), 1);
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /back HTTP/1.1\r\n\r\n")), "default:/back");
}

// Threads that serve long requests leave the listener to new threads: with every thread of the pool (and
// more) waiting for the rest of a head, new connections are still served, and so are the waiting ones later.
TEST_F(ServerTest, ConnectionsAreServedWhileEveryThreadServesALongRequest) {
  // The held connections never free a thread by themselves: a new one that waited for a thread would wait
  // until kServerFarTooLate.
  HttpServerLimits limits;
  limits.head_timeout = std::chrono::hours(1);
  StartServer(limits);
  const int processors = Processors();
  ASSERT_GT(processors, 0);
  std::vector<std::unique_ptr<Client>> held;
  // Three clients for each processor, at most 40: with 4 processors 12 are held and 32 new ones
  // follow.
  for (int i = 0; i < std::min(3 * processors, 40); ++i) {
    held.push_back(std::make_unique<Client>(port_));
    held.back()->Send("GET /held" + std::to_string(i) + " HTTP/1.1\r\n");
  }
  // Waits until the server has taken up every held connection, so that the new ones really meet
  // busy threads.
  ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == static_cast<int>(held.size()); }));
  for (int i = 0; i < 8 * processors; ++i) {
    Client client(port_);
    client.Send("GET /new" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(ServerBodyOf(client.ReadAll(kServerFarTooLate)), "default:/new" + std::to_string(i));
  }
  for (size_t i = 0; i < held.size(); ++i) {
    // Completes the heads in turn: the held requests were waiting, not lost.
    held[i]->Send("\r\n");
    EXPECT_EQ(ServerBodyOf(held[i]->ReadAll()), "default:/held" + std::to_string(i));
  }
}

// Destroying the server ends the connections its threads serve, the pool's and those beyond it, local and
// remote, and waits for their threads: with a head limit far beyond the test's time, a connection left
// open would hold the destructor.
TEST_F(ServerTest, DestroyingTheServerEndsEveryConnectionItServes) {
  HttpServerLimits limits;
  limits.first_byte_timeout = std::chrono::hours(1);
  limits.head_timeout = std::chrono::hours(1);
  StartServer(limits);
  std::vector<std::unique_ptr<Client>> held;
  // With 4 processors this gives 10 connections. The first four come from a remote address, which
  // stays under the limit for one address.
  for (int i = 0; i < std::min(2 * Processors() + 2, 40); ++i) {
    held.push_back(std::make_unique<Client>(port_, i < 4 ? "127.0.0.2" : "127.0.0.1"));
    held.back()->Send("GET /held HTTP/1.1\r\n");
  }
  ASSERT_TRUE(webtest::WaitFor([&] { return server_->ActiveConnections() == static_cast<int>(held.size()); }));
  // Returns just when the threads have ended; a connection left open would hold it for the hour
  // set above.
  server_.reset();
  for (auto& client : held) {
    // Ended without an answer, since their heads were never complete.
    EXPECT_EQ(client->ReadAll(), "");
    EXPECT_FALSE(client->TimedOut());
  }
}

TEST_F(ServerTest, ManyConcurrentClients) {
  StartServer();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string url = "/c" + std::to_string(t) + "_" + std::to_string(i);
        try {
          // An exception that left the thread would end the whole process; caught, it counts as a
          // miss, and 16 threads with 20 requests each must reach 320.
          if (ServerBodyOf(Exchange(port_, "GET " + url + " HTTP/1.1\r\n\r\n")) == "default:" + url) ++good;
        } catch (const std::exception&) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, 320);
}

}  // namespace

namespace {

// A fixed seed makes the same bytes on each run. Sizes up to 2999 go past the head limit of 2048,
// and every third round ends with a blank line, so both unfinished and refused heads occur. The
// short head limit keeps unfinished ones from slowing the test.
TEST_F(ServerTest, GarbageFromClientsNeverHurtsTheServer) {
  HttpServerLimits limits;
  limits.head_timeout = 200ms;
  limits.max_head_bytes = 2048;
  StartServer(limits);
  std::mt19937 random(777);
  for (int round = 0; round < 60; ++round) {
    std::string junk;
    size_t size = random() % 3000;
    for (size_t i = 0; i < size; ++i) junk.push_back(static_cast<char>(random() % 256));
    if (round % 3 == 0) junk += "\r\n\r\n";
    // Alternates between a remote address and the default one, so both ways through the access
    // checks get such input.
    Client client(port_, round % 2 ? "127.0.0.2" : nullptr);
    client.Send(junk);
    std::string response = client.ReadAll(kServerFarTooLate);
    EXPECT_FALSE(client.TimedOut());
    // An empty response means the connection was dropped, which is allowed; what does come back
    // must begin as an HTTP response.
    if (!response.empty()) {
      EXPECT_EQ(response.rfind("HTTP/1.1 ", 0), 0u);
    }
  }
  EXPECT_EQ(ServerBodyOf(Exchange(port_, "GET /still HTTP/1.1\r\n\r\n")), "default:/still");
}

}  // namespace
