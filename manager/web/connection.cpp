/*
 * Serves one HTTP request on a socket, from the first byte read to an orderly end. Run reads the
 * head into buffer_, ProcessRequest parses it, checks who is asking and lets a handler answer
 * through Send and SendFile, and Finish sends what is left and drains the input. held_ carries
 * bytes that go out ahead of the next ones, joined with them where possible. broken_ is the shared
 * verdict that the connection is lost: once it is set, nothing more is sent. Socket calls that
 * would block are followed by a poll with a time limit.
 */
#include "manager/web/connection.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/device/device_exception.h"
#include "manager/web/accounts.h"
#include "manager/web/handler.h"
#include "manager/web/http_request.h"
#include "manager/web/http_server.h"
#include "manager/web/text_escaping.h"

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  // Rounds down, so less than a millisecond left already counts as none; the cap below keeps the
  // value within poll's int.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000000 ? 1000000000 : static_cast<int>(left);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The host of a Host header value without its port ("[::1]:80" -> "::1", "a:80" -> "a").
std::string HostWithoutPort(const std::string& value) {
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    return close == std::string::npos ? value : value.substr(1, close - 1);
  }
  size_t colon = value.find(':');
  // A single colon starts a port; two or more mean a bare IPv6 address such as "::1", which is
  // kept whole.
  if (colon != std::string::npos && value.find(':', colon + 1) == std::string::npos) return value.substr(0, colon);
  return value;
}

bool IsLoopbackAddress(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsOwnInterfaceAddress(const std::string& host) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    // A comparison of text: host must already be in lower case, and an IPv6 address in the form
    // that inet_ntop writes.
    found = Lower(text) == host;
  }
  freeifaddrs(list);
  return found;
}

bool IsOwnHostName(const std::string& host) {
  char name[256] = {};
  // One byte less than the buffer is offered, so a name cut to fit still ends in a zero.
  if (gethostname(name, sizeof name - 1) != 0) return false;
  return !host.empty() && Lower(name) == host;
}

// Holds back SIGPIPE on this thread for its life: a pipe signal that a call raises (Raised) is taken
// away at the end unless one was pending before, so that it neither ends the process nor stays.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    // A SIGPIPE that was already waiting belongs to someone else, and the destructor must leave it
    // there.
    pending_before_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalBlock() {
    if (raised_ && !pending_before_) {
      // A zero time makes sigtimedwait take a pending signal or return at once, never sleep.
      const timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    // The old mask comes back only after the signal is taken; the other way round it would be
    // delivered here.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;
  void Raised(bool raised) { raised_ = raised_ || raised; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool pending_before_ = false;
  bool raised_ = false;
};

std::string NoAccountsBody(const std::string& manager_title) {
  return "<h2>No remote access accounts set up.</h2><p>No accounts for remote access have been set up on this "
         "Zintaro server yet.  Please go to the computer where Zintaro is running, right-click on the systray "
         "icon, select \"" +
         EscapeHtmlText(manager_title) +
         " Options\" and then set up at least one remote access account under \"Zintaro HTTP Options\".</p>";
}

std::string DeviceFailureBody(const KernelDeviceException& e) {
  char code[32];
  std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(e.Code()));
  return std::string("500: Server Error<br><br>Code: ") + code + "<br>Source: " + EscapeHtmlText(e.Source()) +
         "<br>Detail: " + EscapeHtmlText(e.Detail());
}

}  // namespace

Connection::Connection(HttpServer& server, int socket, std::string peer_address, bool local, bool blocked)
    : server_(server), socket_(socket), peer_address_(std::move(peer_address)), local_(local), blocked_(blocked) {}

Connection::~Connection() = default;

void Connection::Run() {
  bool drain = false;
  try {
    if (blocked_) {
      // Refused before its request is read: the answer does not depend on it.
      HandlerError handler(server_);
      Fail(handler, HttpException(401, "", "Remote access is blocked."), "remote access blocked");
      drain = true;
    } else if (ReadResult result = ReadRequest(); result == ReadResult::kComplete) {
      ProcessRequest();
    } else if (result == ReadResult::kTooLarge) {
      HandlerError handler(server_);
      Fail(handler, HttpException(400), "request head too large");
      drain = true;
    } else {
      broken_ = true;  // closed, reset or too slow: nothing is sent
    }
  } catch (...) {
    // An exception that gets this far only marks the connection, so Finish still runs and sends
    // nothing.
    broken_ = true;
  }
  Finish(drain);
}

Connection::ReadResult Connection::ReadRequest() {
  const HttpServerLimits& limits = server_.Options().limits;
  const auto start = Clock::now();
  const auto deadline = start + limits.head_timeout;
  const auto first_byte_deadline = std::min(deadline, start + limits.first_byte_timeout);
  char chunk[4096];
  while (true) {
    // The head is usually there already: read first, wait only when nothing is.
    ssize_t n = recv(socket_, chunk, sizeof chunk, 0);
    if (n == 0) return ReadResult::kClosed;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadResult::kClosed;
      // A client that has sent nothing gets the shorter of the two limits. After the first byte
      // the head deadline applies, counted from the start, so sending byte by byte does not extend
      // it.
      int left = MillisecondsLeft(buffer_.empty() ? first_byte_deadline : deadline);
      if (left == 0) return ReadResult::kTimedOut;
      server_.CoverBeforeWait();
      pollfd p = {socket_, POLLIN, 0};
      int ready = poll(&p, 1, left);
      if (ready < 0 && errno != EINTR) return ReadResult::kClosed;
      if (ready == 0) return ReadResult::kTimedOut;
      continue;
    }
    size_t old = buffer_.size();
    buffer_.append(chunk, static_cast<size_t>(n));
    // The blank line may be split between two reads, so the search steps back three bytes: with
    // 100 bytes already there it starts at 97.
    size_t end = buffer_.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
    if (end != std::string::npos) {
      // The length includes the blank line; buffer_ may hold more after it, such as the start of a
      // body, and that is not parsed as head.
      head_length_ = end + 4;
      return head_length_ > limits.max_head_bytes ? ReadResult::kTooLarge : ReadResult::kComplete;
    }
    if (buffer_.size() > limits.max_head_bytes) return ReadResult::kTooLarge;
  }
}

void Connection::Send(const void* data, size_t size) {
  if (broken_) {
    held_.clear();
    throw ConnectionReset("connection already ended");
  }
  const char* bytes = static_cast<const char*>(data);
  // The view moves forward while held_ itself stays unchanged; altering held_ inside the loop
  // would leave the view dangling.
  std::string_view held = held_;
  while (!held.empty() || size > 0) {
    iovec parts[2];
    size_t count = 0;
    if (!held.empty()) parts[count++] = {const_cast<char*>(held.data()), held.size()};
    if (size > 0) parts[count++] = {const_cast<char*>(bytes), size};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    // MSG_NOSIGNAL turns a vanished client into an EPIPE error instead of a signal that could end
    // the process.
    ssize_t n = sendmsg(socket_, &message, MSG_NOSIGNAL);
    if (n > 0) {
      // A send may stop anywhere: with 100 held bytes, 500 new ones and n = 250, the held part is
      // done, bytes moves by 150 and 350 remain.
      const size_t from_held = std::min(static_cast<size_t>(n), held.size());
      held.remove_prefix(from_held);
      bytes += static_cast<size_t>(n) - from_held;
      size -= static_cast<size_t>(n) - from_held;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitWritable();
      continue;
    }
    broken_ = true;
    held_.clear();
    throw ConnectionReset(n < 0 ? std::strerror(errno) : "send failed");
  }
  held_.clear();
}

void Connection::WaitWritable() {
  server_.CoverBeforeWait();
  pollfd p = {socket_, POLLOUT, 0};
  // The limit is for one stall, not for the whole transfer: each wait starts it afresh, so a slow
  // client that keeps reading is not cut off.
  const int ready = poll(&p, 1, static_cast<int>(server_.Options().limits.send_stall_timeout.count()));
  // After an interruption the caller simply tries again and returns here if the socket is still
  // full.
  if (ready > 0 || (ready < 0 && errno == EINTR)) return;
  broken_ = true;
  held_.clear();
  throw ConnectionReset(ready == 0 ? "client stopped reading" : "poll failed");
}

size_t Connection::ReadFile(int fd, int64_t offset, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's own position alone, so the offset passed in alone decides what
    // is read.
    const ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw HttpFileError(false, std::string("cannot read a file: ") + std::strerror(errno));
    // End of file: a count below size tells the caller that the file is shorter than asked, while
    // a read error throws.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t Connection::SendFile(int fd, int64_t offset, size_t size) {
  if (broken_) {
    held_.clear();
    throw ConnectionReset("connection already ended");
  }
  size_t done = 0;
  if (!held_.empty() && size > 0) {
    // The head and the first bytes in one system call, as Send makes it; a small file goes out whole.
    char first[16384];
    const size_t wanted = std::min(size, sizeof first);
    done = ReadFile(fd, offset, first, wanted);
    // Nothing was read, so Send is not called and held_ still waits; the caller can tell from the
    // 0 that no byte of the file went out.
    if (done == 0) return 0;
    Send(first, done);
    // ReadFile comes back short only at the end of the file, so there is nothing left for
    // sendfile.
    if (done < wanted) return done;
  }
  if (done == size) return done;
  // sendfile has no MSG_NOSIGNAL: the SIGPIPE of a client that has gone is held back and taken away.
  PipeSignalBlock pipe_signal;
  // sendfile moves this offset itself, so the loop only has to count done.
  off_t at = static_cast<off_t>(offset) + static_cast<off_t>(done);
  while (done < size) {
    const ssize_t n = sendfile(socket_, fd, &at, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;  // the file ends here, for now
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      WaitWritable();
      continue;
    }
    if (error == EINVAL || error == ENOSYS) {
      // A file the system does not send directly: read and sent in blocks.
      std::vector<char> block(std::min<size_t>(size - done, 128000));
      while (done < size) {
        const size_t wanted = std::min(block.size(), size - done);
        const size_t got = ReadFile(fd, at, block.data(), wanted);
        if (got == 0) break;
        // Send does its own waiting and raises no signal, so this path needs no call to Raised.
        Send(block.data(), got);
        at += static_cast<off_t>(got);
        done += got;
        if (got < wanted) break;
      }
      break;
    }
    // These errors are laid to the file, not to the client: broken_ stays unset, so Fail can still
    // send an error page or report the failure.
    if (error == EIO || error == EOVERFLOW || error == ENOMEM) {
      throw HttpFileError(false, std::string("cannot read a file: ") + std::strerror(error));
    }
    // Must come before the throw: the guard's destructor runs while the exception leaves and needs
    // to know of the signal.
    pipe_signal.Raised(error == EPIPE);
    broken_ = true;
    throw ConnectionReset(std::strerror(error));
  }
  return done;
}

void Connection::SendHeld() {
  if (held_.empty()) return;
  try {
    // With no new data the loop in Send runs on held_ alone.
    Send(nullptr, 0);
  } catch (const ConnectionReset&) {
    // Send has marked the connection broken, which each caller looks at next.
  }
}

bool Connection::ClientGone() {
  SendHeld();
  if (broken_) return true;
  // POLLRDHUP shows that the client has closed its sending side; the zero timeout makes this a
  // look, not a wait.
  pollfd p = {socket_, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Connection::CheckLocalHost(const HttpRequest& request) const {
  auto it = request.Headers.find("host");
  if (it == request.Headers.end()) return;
  std::string host = Lower(HostWithoutPort(it->second));
  // A name that merely resolves to this machine is refused, so a web page under a foreign host
  // name cannot use the local access that needs no login. The tests that query the system come
  // last. A request without a Host header passes.
  if (host == "localhost" || IsLoopbackAddress(host) || host == request.GetLocalAddress() ||
      IsOwnHostName(host) || IsOwnInterfaceAddress(host)) {
    return;
  }
  throw HttpException(403, "", "Forbidden");
}

std::string Connection::CheckCredentials(const HttpRequest& request) {
  if (server_.AccountsRefused()) {
    throw HttpException(403, "", "Remote access is refused: the accounts file could not be used. See the " +
                                     EscapeHtmlText(server_.Options().identity.manager_title) + " console.");
  }
  // The shared pointer keeps this list alive through the wait below, even if the server takes up a
  // new one meanwhile.
  std::shared_ptr<const AccountList> accounts = server_.Accounts();
  // Thrown with status 200 to end the request here: the client gets a readable page instead of a
  // login prompt.
  if (accounts->empty()) throw HttpException(200, "", NoAccountsBody(server_.Options().identity.manager_title));
  const std::string& title = server_.Options().identity.server_title;
  // Without credentials no password is hashed.
  if (!request.HasHeader("authorization")) return CheckBasicCredentials(request, *accounts, title);

  // After failed logins the address's checks take turns, so that guessing costs time and not the
  // Manager's processor.
  LoginThrottle& logins = server_.Logins();
  const std::optional<Clock::time_point> turn = logins.Reserve(peer_address_, Clock::now());
  // The refusal looks like that of a wrong password, but nothing was checked and no failure is
  // added.
  if (!turn) throw LoginRefusal(title);
  if (MillisecondsLeft(*turn) > 0) server_.CoverBeforeWait();
  while (int wait = MillisecondsLeft(*turn)) {
    pollfd p = {socket_, 0, 0};  // hang-up and errors only
    int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) break;
    // Thrown outside the try below, so a client that hangs up is not counted as a failed login.
    if (ready > 0) throw ConnectionReset("client gone while its login waited");
  }
  try {
    std::string user = CheckBasicCredentials(request, *accounts, title);
    logins.Succeeded(peer_address_);
    return user;
  } catch (const HttpException&) {
    // The time is read again because the check itself took a while; the interval starts from its
    // end.
    logins.Failed(peer_address_, Clock::now());
    throw;
  }
}

void Connection::ProcessRequest() {
  HandlerError error_handler(server_);
  try {
    HttpRequest request;
    request.Parse(buffer_.data(), head_length_);
    if (local_port_ != 0) {
      request.SetLocalAddress(local_address_, local_port_);
    } else {
      request.ReadLocalAddress(socket_);
    }
    request.CrossSite = IsCrossSiteRequest(request);
    // Tells Finish that a body may still be on its way even when no byte of it has arrived yet.
    has_body_ = request.HasHeader("content-length") || request.HasHeader("transfer-encoding");

    std::string user = "local";
    const bool local = local_;
    if (local) CheckLocalHost(request);

    Handler* handler = &server_.FindHandler(request);
    // This first lookup only settles whether a login is needed; the handler that answers is looked
    // up again below.
    if (!local && !handler->ServesRemoteWithoutCredentials(request)) {
      user = CheckCredentials(request);
    }

    uint32_t log[2];  // entries for this client's kind; entries for pages
    // The log comes after the host and credential checks, which throw, so requests refused there
    // leave no entry.
    server_.ReadSettings({local ? "Skr_LogLocal" : "Skr_LogRemote", "Skr_LogPages"}, log);
    if (log[0] != 0) server_.WriteAccessLogEntry(peer_address_, request, user, log[1] != 0);

    handler = &server_.FindHandler(request);
    handler->Handle(request, *this);
  } catch (const HttpException& e) {
    Fail(error_handler, e, "HTTP failure");
  } catch (const ConnectionReset&) {
    broken_ = true;
  } catch (const HttpFileError& e) {
    Fail(error_handler, HttpException(e.NotFound() ? 404 : 500, "", "Request handler could not find file."), e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    // This type derives from std::exception, so its handler has to stand before that one to tell a
    // missing file (404) from other failures (500).
    bool missing = e.code() == std::errc::no_such_file_or_directory;
    Fail(error_handler, HttpException(missing ? 404 : 500, "", "Request handler could not find file."), e.what());
  } catch (const KernelDeviceException& e) {
    Fail(error_handler, HttpException(500, "", DeviceFailureBody(e)), e.what());
  } catch (const std::exception& e) {
    // The exception's text is not put into the answer; Fail passes it to ReportError only when the
    // response had already begun.
    Fail(error_handler, HttpException(500), e.what());
  } catch (...) {
    Fail(error_handler, HttpException(500), "unknown failure");
  }
}

void Connection::Fail(const HandlerError& handler, const HttpException& error, const char* what) {
  if (broken_) return;
  if (response_started_) {
    // A second status line would corrupt the response: report it and close.
    SendHeld();
    server_.ReportError(std::string("web server: request from ") + peer_address_ + " failed after its response began (" +
                        std::to_string(error.Status()) + "): " + what);
    // Also keeps Finish from draining, so the client sees a response cut short.
    broken_ = true;
    return;
  }
  handler.SendError(error, *this);
}

void Connection::Finish(bool drain) {
  SendHeld();
  int waiting = 0;
  // Unread input, such as a body or a further request, calls for draining even when the caller did
  // not ask for it.
  if (!broken_ && !drain && ioctl(socket_, FIONREAD, &waiting) == 0 && waiting > 0) drain = true;
  if (!broken_ && (drain || has_body_)) {
    // Let the client read the answer before the unread bytes would make close() reset the connection.
    shutdown(socket_, SHUT_WR);
    server_.CoverBeforeWait();
    const HttpServerLimits& limits = server_.Options().limits;
    auto deadline = Clock::now() + limits.drain_timeout;
    size_t total = 0;
    char chunk[4096];
    // Bytes and time are both limited, so an endless sender cannot hold the thread. The count is
    // tested before each read and can pass the limit by at most one chunk.
    while (total <= limits.drain_max_bytes) {
      int left = MillisecondsLeft(deadline);
      if (left == 0) break;
      pollfd p = {socket_, POLLIN, 0};
      int ready = poll(&p, 1, left);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      ssize_t n = recv(socket_, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // Zero means the client has closed its side, the normal end of the drain.
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
  }
}
