// Request handlers of the web server: the base class with its URL prefix, its writing of the status and
// header blocks and of text (the blocks themselves: response_blocks.h), and the error-page handler.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "manager/web/http_request.h"
#include "manager/web/response_blocks.h"
#include "manager/web/response_sink.h"

class HttpServer;

// A handler serves the URLs that begin with its prefix. Handlers are shared by every connection thread and
// keep no per-request state; they live as long as their server.
class Handler {
 public:
  // A handler with the empty prefix (it matches every URL with 0).
  explicit Handler(HttpServer& server) : server_(server) {}
  // A handler for "/" + name + "/".
  Handler(HttpServer& server, const std::string& name) : prefix_("/" + name + "/"), server_(server) {}
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  virtual std::string GetPrefix() const { return prefix_; }
  // Writes the whole response; runs on the connection's thread. May throw HttpException, HttpFileError,
  // ConnectionReset, KernelDeviceException or any std::exception; the connection maps them.
  virtual void Handle(HttpRequest& request, ResponseSink& response) = 0;
  // The prefix length when the URL begins with the prefix (bytes, case counts), else -1.
  virtual int Match(const HttpRequest& request) const;

  HttpServer& Server() const { return server_; }

  // Writes text to the client; never throws (a client that went away simply receives nothing more).
  static void WriteText(ResponseSink& response, std::string_view text);
  // Writes the status block; never throws.
  void WriteStatusLine(ResponseSink& response, int status) const;
  // Writes the status block and the header block: length 0 sends no Content-Length; a partial range sends
  // its length and a Content-Range; a non-empty name sends the Content-Disposition (as `disposition`
  // says) and stream-name lines. They go out with the next Send (ResponseSink::Hold). Never throws.
  void WriteHeaders(ResponseSink& response, int status, int64_t length, int content_type,
                    std::string_view name, const ContentRange& range = {},
                    Disposition disposition = Disposition::kAttachment) const;

  // Whether a remote client may have the request without credentials.
  virtual bool ServesRemoteWithoutCredentials(const HttpRequest&) const { return false; }

 private:
  std::string prefix_;
  HttpServer& server_;
};

// Writes HttpExceptions as HTML error pages; its Handle does nothing.
class HandlerError : public Handler {
 public:
  explicit HandlerError(HttpServer& server) : Handler(server) {}
  void Handle(HttpRequest&, ResponseSink&) override {}
  // Status block, the exception's extra headers, a blank line, then the page; never throws.
  void SendError(const HttpException& error, ResponseSink& response) const;
};
