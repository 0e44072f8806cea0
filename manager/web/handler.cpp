/*
 * Chooses and writes what comes before a response body. Match tells the server how well a URL fits
 * a handler, the two Write methods build status and header blocks from the server's identity and
 * clock, and SendError sends a whole error page in one piece.
 */
#include "manager/web/handler.h"

#include "manager/web/response_sink.h"
#include "manager/web/http_server.h"
#include "manager/web/text_escaping.h"

// HttpServer::FindHandler takes the highest result, so "/data/" (6) beats the empty prefix (0),
// and -1 is never chosen.
int Handler::Match(const HttpRequest& request) const {
  const std::string& url = request.GetUrl();
  if (url.compare(0, prefix_.size(), prefix_) == 0 && url.size() >= prefix_.size()) {
    return static_cast<int>(prefix_.size());
  }
  return -1;
}

void Handler::WriteText(ResponseSink& response, std::string_view text) {
  try {
    response.Send(text);
  } catch (const ConnectionReset&) {
    // The client is gone and the connection marked broken: there is no one left to tell.
  }
}

void Handler::WriteStatusLine(ResponseSink& response, int status) const {
  const WebIdentity& identity = server_.Options().identity;
  response.MarkResponseStarted();
  WriteText(response, BuildStatusBlock(status, server_.Now(), identity.manager_title, identity.version));
}

void Handler::WriteHeaders(ResponseSink& response, int status, int64_t length, int content_type,
                           std::string_view name, const ContentRange& range, Disposition disposition) const {
  const WebIdentity& identity = server_.Options().identity;
  // Read once, so that both blocks are built from the same time.
  std::time_t now = server_.Now();
  response.MarkResponseStarted();
  // Goes out with the body's first bytes.
  response.Hold(BuildStatusBlock(status, now, identity.manager_title, identity.version) +
                  BuildHeaderBlock(now, length, content_type, name, range, disposition));
}

void HandlerError::SendError(const HttpException& error, ResponseSink& response) const {
  const WebIdentity& identity = Server().Options().identity;
  response.MarkResponseStarted();
  std::string page = BuildStatusBlock(error.Status(), Server().Now(), identity.manager_title, identity.version);
  page += error.Headers();
  // Each extra header line ends with its own CR LF, so this CR LF forms the blank line that ends
  // the head.
  page += "\r\n<html><title>";
  page += EscapeHtmlText(identity.server_title);
  page += "</title><body>";
  // Goes out unescaped because it is an HTML fragment; whoever threw the exception has escaped the
  // outside text in it.
  page += error.Body();
  page += "</body></html>\r\n";
  WriteText(response, page);
}
