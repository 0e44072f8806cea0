// One parsed HTTP request of the Manager's web server, the protocol's small vocabulary (method codes,
// status texts) and HttpException, which carries an HTTP failure up to the connection.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Method codes of HttpRequest::GetMethod.
enum HttpMethod : int {
  kHttpGet = 1,
  kHttpPost = 2,
  kHttpHead = 3,
  kHttpPut = 4,
  kHttpDelete = 5,
  kHttpLink = 6,
  kHttpUnlink = 7,
  kHttpTrace = 8,
};

// An HTTP failure: the status to send, extra header lines (each ended by CR LF) and an HTML fragment for
// the error page. Whoever builds Body escapes what it puts in from outside.
class HttpException : public std::exception {
 public:
  HttpException(int status, std::string headers, std::string body)
      : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}
  explicit HttpException(int status) : status_(status) {}

  int Status() const noexcept { return status_; }
  const std::string& Headers() const noexcept { return headers_; }
  const std::string& Body() const noexcept { return body_; }
  const char* what() const noexcept override { return "HTTP failure"; }

 private:
  int status_;
  std::string headers_;
  std::string body_;
};

// Method code of a name compared without regard to case; 0 for a name outside the table.
int HttpMethodFromName(std::string_view name);

// The status text of the protocol table (200, 400, 404, 405, 500, 501, 505); nullptr for any other status.
const char* HttpStatusText(int status);

// The reason text of a status line: the table's text, "Partial Content" for 206, "Unauthorized" for 401,
// "Forbidden" for 403, "Range Not Satisfiable" for 416, else the empty text.
std::string HttpReasonPhrase(int status);

// "HTTP/" (any case) followed by a decimal number -> that number; anything else 0.
float ParseHttpVersion(std::string_view text);

// Splits at the separator; the character after each separator is stepped over without being tested, and
// the last piece is always added, even when empty. Returns the number of pieces.
int SplitAt(std::string_view text, char separator, std::vector<std::string>& pieces);

// Decodes %XX escapes; malformed escapes stay as they are. False when a NUL byte was decoded.
bool DecodePercentEscapes(std::string_view text, std::string& out);

class HttpRequest;

// Whether a browser sent the request for a page of another site: "Sec-Fetch-Site" says "cross-site" or
// "same-site" (another port of this host is another site's page too), or an "Origin" or "Referer" names
// another host and port than the Host header ("null", a value without "scheme://" or a missing Host
// count as another).
bool IsCrossSiteRequest(const HttpRequest& request);

class HttpRequest {
 public:
  HttpRequest() = default;

  // Parses a request head ending with CR LF CR LF; throws HttpException 400 or 405.
  void Parse(const char* data, size_t length);
  // Records the address and port of the socket's own end.
  void ReadLocalAddress(int socket);
  void SetLocalAddress(std::string address, int port) {
    local_address_ = std::move(address);
    local_port_ = port;
  }

  const std::string& GetUrl() const { return url_; }
  // The request target as sent, percent escapes not decoded (query arguments are split on it).
  const std::string& GetRawUrl() const { return raw_url_; }
  int GetMethod() const { return method_; }
  float GetVersion() const { return version_; }
  const std::string& GetLocalAddress() const { return local_address_; }
  int GetLocalPort() const { return local_port_; }
  const char* GetRawText() const { return raw_text_.c_str(); }
  int GetRawLength() const { return static_cast<int>(raw_text_.size()); }

  // The value of a header (lower-case name), empty when missing.
  std::string HeaderValue(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return Headers.count(name) != 0; }

  // Header fields by lower-cased, trimmed name; a repeated header keeps its last value (a repeated Host
  // is refused with 400).
  std::map<std::string, std::string> Headers;

  // Set by the connection when a browser marks the request as sent by another site's page
  // (IsCrossSiteRequest): such a request is served read-only, its state-changing parameters ignored.
  bool CrossSite = false;

 private:
  int method_ = 0;
  std::string url_;
  std::string raw_url_;
  float version_ = 0;
  std::string raw_text_;
  std::string local_address_;
  int local_port_ = 0;
};
