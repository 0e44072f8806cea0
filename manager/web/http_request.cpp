/*
 * Turns the raw bytes of a request head into an HttpRequest and judges from its headers whether
 * another site's page sent it. Parse cuts the head into lines, the first line into method, target
 * and version, and the others into name and value, all with SplitAt. Input it refuses leaves as an
 * HttpException, and fields set before the throw keep their new values.
 */
#include "manager/web/http_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/util/trim.h"
#include "manager/web/ascii_text.h"

namespace {

struct MethodName {
  int code;
  const char* name;
};

constexpr MethodName kMethods[] = {
    {kHttpGet, "GET"},     {kHttpPost, "POST"}, {kHttpHead, "HEAD"},     {kHttpPut, "PUT"},
    {kHttpDelete, "DELETE"}, {kHttpLink, "LINK"}, {kHttpUnlink, "UNLINK"}, {kHttpTrace, "TRACE"},
};

struct StatusText {
  int status;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {404, "File Not Found"},
    {405, "Method Not Allowed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {505, "HTTP Version Not Supported"},
};


// The value 0 to 15 of a hex digit in either case, or -1, which DecodePercentEscapes uses to
// recognise a malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int HttpMethodFromName(std::string_view name) {
  for (const MethodName& m : kMethods) {
    if (web_text::EqualsNoCase(name, m.name)) return m.code;
  }
  return 0;
}

const char* HttpStatusText(int status) {
  for (const StatusText& s : kStatusTexts) {
    if (s.status == status) return s.text;
  }
  return nullptr;
}

std::string HttpReasonPhrase(int status) {
  if (const char* text = HttpStatusText(status)) return text;
  if (status == 206) return "Partial Content";
  if (status == 401) return "Unauthorized";
  if (status == 403) return "Forbidden";
  if (status == 416) return "Range Not Satisfiable";
  return {};
}

// 0 doubles as the failure value, so "HTTP/0" is refused by Parse as well. Text after the number
// is ignored: "HTTP/1.1x" gives 1.1.
float ParseHttpVersion(std::string_view text) {
  if (text.size() < 5 || !web_text::EqualsNoCase(text.substr(0, 5), "HTTP/")) return 0;
  std::string_view rest = text.substr(5);
  size_t skip = 0;
  while (skip < rest.size() && web_text::IsBlank(rest[skip])) ++skip;
  rest.remove_prefix(skip);
  // std::from_chars does not accept a leading plus sign.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which are no versions.
  if (result.ec != std::errc() || !std::isfinite(value)) return 0;
  return static_cast<float>(value);
}

int SplitAt(std::string_view text, char separator, std::vector<std::string>& pieces) {
  pieces.clear();
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == separator) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i + 1;
      // At a CR LF this steps over the LF, which stays as the first character of the next piece.
      // Likewise "a::b" split at ':' gives "a" and ":b".
      i += 2;  // the character after a separator is never tested
    } else {
      ++i;
    }
  }
  pieces.emplace_back(text.substr(start < text.size() ? start : text.size()));
  return static_cast<int>(pieces.size());
}

bool DecodePercentEscapes(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool clean = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text: "%41%4" gives "A%4". The result is not decoded again,
    // so "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    }
    if (c == '\0') clean = false;
    out.push_back(c);
  }
  return clean;
}

void HttpRequest::Parse(const char* data, size_t length) {
  // The length is tested before the memcmp, which would otherwise read in front of the buffer.
  if (data == nullptr || length < 4 || std::memcmp(data + length - 4, "\r\n\r\n", 4) != 0) {
    throw HttpException(400);
  }
  std::string_view text(data, length);
  if (text.find('\0') != std::string_view::npos) throw HttpException(400);

  std::vector<std::string> lines;
  // "GET / HTTP/1.1", CR LF, "Host: a" and the closing CR LF CR LF give four pieces: the request
  // line, LF with "Host: a", and two that hold just an LF. The last two have no colon and are
  // skipped below.
  SplitAt(text, '\r', lines);

  std::vector<std::string> parts;
  if (SplitAt(lines[0], ' ', parts) != 3) throw HttpException(400);
  method_ = HttpMethodFromName(parts[0]);
  // TRACE would echo the request (and any credentials in it) back; it is refused like unknown methods.
  if (method_ == 0 || method_ == kHttpTrace) {
    // Keeps GetMethod from reporting TRACE after the throw.
    method_ = 0;
    throw HttpException(405);
  }
  if (!DecodePercentEscapes(parts[1], url_)) throw HttpException(400);
  raw_url_ = parts[1];
  version_ = ParseHttpVersion(parts[2]);
  if (version_ == 0) throw HttpException(400);

  Headers.clear();
  for (size_t n = 1; n < lines.size(); ++n) {
    if (SplitAt(lines[n], ':', parts) < 2) continue;
    std::string value = parts[1];
    // Puts back the colons that belong to the value: "Host: box:80" splits into three parts and
    // yields " box:80" before trimming.
    for (size_t k = 2; k < parts.size(); ++k) {
      value += ':';
      value += parts[k];
    }
    // The name still begins with the LF left by the line split; with it in front, no lookup such
    // as "host" would match.
    std::string name(TrimText(parts[0]));
    for (char& c : name) c = web_text::AsciiLower(c);
    // Two hosts would let the host checks and the pages each read another one.
    if (name == "host" && Headers.count(name) != 0) throw HttpException(400);
    Headers[name] = TrimText(value);
  }
  raw_text_.assign(data, length);
}

void HttpRequest::ReadLocalAddress(int socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  // On failure or a non-IPv4 socket the address becomes empty and the port 0, so nothing of an
  // earlier call remains.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) {
    local_address_.clear();
    local_port_ = 0;
    return;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  local_address_ = text;
  local_port_ = ntohs(address.sin_port);
}

namespace {

std::string LowerText(std::string text) {
  for (char& c : text) c = web_text::AsciiLower(c);
  return text;
}

// "scheme://user@host:port/path" -> "host:port", lower-cased; empty when there is no "scheme://".
std::string AuthorityOf(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos || start == 0) return {};
  start += 3;
  // The authority is cut off before the search for '@', so that an '@' in the path or query cannot
  // be taken for the end of the user part.
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return LowerText(authority);
}

}  // namespace

// A request with none of the three headers counts as same-site, as clients other than browsers may
// send none.
bool IsCrossSiteRequest(const HttpRequest& request) {
  const std::string site = LowerText(request.HeaderValue("sec-fetch-site"));
  if (site == "cross-site" || site == "same-site") return true;
  const std::string host = LowerText(request.HeaderValue("host"));
  for (const char* name : {"origin", "referer"}) {
    if (!request.HasHeader(name)) continue;
    const std::string authority = AuthorityOf(request.HeaderValue(name));
    // The empty case needs its own test: with "null" as origin and no Host, both sides would be
    // empty and compare equal. The comparison is textual, so "box:80" and "box" differ.
    if (authority.empty() || authority != host) return true;
  }
  return false;
}

// Missing and empty headers look alike here; HasHeader tells them apart.
std::string HttpRequest::HeaderValue(const std::string& name) const {
  auto it = Headers.find(name);
  return it == Headers.end() ? std::string() : it->second;
}
