// Where a handler writes its response: the connection in the server, anything that takes bytes in a
// test. Handlers know only this, so the connection (which picks and calls them) and they do not
// depend on each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The client has gone (reset, closed) or has stopped taking data for longer than the server allows. Nothing
// more can be sent on the connection.
class ConnectionReset : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file a handler needed could not be read: 404 when it is missing, else 500.
class HttpFileError : public std::runtime_error {
 public:
  HttpFileError(bool not_found, const std::string& what) : std::runtime_error(what), not_found_(not_found) {}
  bool NotFound() const noexcept { return not_found_; }

 private:
  bool not_found_;
};

class ResponseSink {
 public:
  virtual ~ResponseSink() = default;

  // Sends every byte. Throws ConnectionReset when the client has gone or stopped taking data; every
  // later call throws as well.
  virtual void Send(const void* data, size_t size) = 0;
  void Send(std::string_view text) { Send(text.data(), text.size()); }
  // Sends up to `size` bytes of the open file `fd` from `offset`: fewer only where the file ends now (0 at
  // its end). Throws ConnectionReset as Send does, HttpFileError when the file cannot be read.
  virtual size_t SendFile(int fd, int64_t offset, size_t size) = 0;
  // Keeps bytes that go out ahead of the next Send; never throws.
  virtual void Hold(std::string_view text) = 0;
  // True when the client has closed its end or the connection failed (no waiting); sends the held
  // bytes first.
  virtual bool ClientGone() = 0;
  // Whether a status line has gone out (or was about to): a later failure then only closes the
  // connection.
  virtual bool ResponseStarted() const = 0;
  virtual void MarkResponseStarted() = 0;
};
