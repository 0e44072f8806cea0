// One accepted connection of the web server: reads one request head within the server's limits, checks
// the client's credentials or Host, logs it, hands it to the handler with the longest matching prefix,
// turns failures into error pages. Runs on the thread that accepted it; exactly one request per connection.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "manager/web/response_sink.h"

class HttpException;
class HttpRequest;
class HttpServer;
class HandlerError;

class Connection : public ResponseSink {
 public:
  // Serves the connected, non-blocking socket, which the caller closes. `local`: the client is the server's own user on
  // this machine; `blocked`: the client is remote while remote access is blocked (it gets the refusal
  // without its request being read).
  Connection(HttpServer& server, int socket, std::string peer_address, bool local, bool blocked);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The address and port of the server's end, when the caller knows them already.
  void SetLocalAddress(std::string address, int port) {
    local_address_ = std::move(address);
    local_port_ = port;
  }

  // Reads and processes; returns when the connection is done (the caller then closes the socket).
  void Run();

  // Sends every byte, waiting while the client's window is full. Throws ConnectionReset when the client
  // has gone or no byte could be sent for the server's stall limit; every later call throws as well.
  void Send(const void* data, size_t size) override;
  using ResponseSink::Send;
  // The held bytes go out with the file's first bytes; the rest goes from the file to the socket without
  // a copy through this process (sendfile).
  size_t SendFile(int fd, int64_t offset, size_t size) override;
  // Keeps bytes that go out ahead of the next Send, in the same system call; never throws. They go out
  // by themselves when the handler asks ClientGone (which it does before it waits) or when it returns.
  void Hold(std::string_view text) override { held_ += text; }

  // True when the client has closed its end or the connection failed (no waiting). A handler that waits
  // for data of its own asks between waits, so that a client that went away frees the thread. Sends the
  // held bytes first.
  bool ClientGone() override;

  // Whether a status line has gone out (or was about to): a later failure then only closes the connection.
  bool ResponseStarted() const override { return response_started_; }
  void MarkResponseStarted() override { response_started_ = true; }

  int Socket() const { return socket_; }
  const std::string& PeerAddress() const { return peer_address_; }
  HttpServer& Server() const { return server_; }

 private:
  enum class ReadResult { kComplete, kTooLarge, kTimedOut, kClosed };

  ReadResult ReadRequest();
  void ProcessRequest();
  void CheckLocalHost(const HttpRequest& request) const;
  std::string CheckCredentials(const HttpRequest& request);
  void Fail(const HandlerError& handler, const HttpException& error, const char* what);
  void Finish(bool drain);
  // Sends the held bytes; a client that has gone only marks the connection broken.
  void SendHeld();
  // Waits until the socket takes bytes again; throws ConnectionReset (the connection marked broken) when
  // it does not within the stall limit.
  void WaitWritable();
  // Reads up to `size` bytes of `fd` at `offset` into `buffer`: the count, 0 at the file's end.
  static size_t ReadFile(int fd, int64_t offset, char* buffer, size_t size);

  HttpServer& server_;
  int socket_;
  std::string peer_address_;
  bool local_;
  bool blocked_;
  std::string local_address_;
  int local_port_ = 0;  // 0: not known, asked of the socket
  std::string buffer_;
  std::string held_;
  size_t head_length_ = 0;
  bool response_started_ = false;
  bool broken_ = false;
  bool has_body_ = false;
};
