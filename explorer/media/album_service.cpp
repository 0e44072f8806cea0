/*
 * Builds queries for the album service, streams its replies to a caller's line handler and saves
 * cover images to disk. Both transfers go through HttpGet with a callback that returns fewer bytes
 * than it was given to abort, which is how the size caps take effect. Replies are cut into lines
 * by LineReader, and the element functions then pick values out of single lines by position,
 * without an XML parser. Their results therefore depend on an element standing alone on its line.
 */
#include "explorer/media/album_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "core/util/settings.h"
#include "core/util/trim.h"
#include "explorer/media/http_get.h"

namespace {

// The host is pasted into a URL, so characters such as ':', '/' and '@', which would change the
// URL's meaning, are refused. That also rules out IPv6 literals.
bool ValidHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '.') return false;
  }
  return true;
}

// Splits the reply into lines as it arrives; lines over the bound are passed over whole.
struct LineReader {
  // Borrowed from the caller of QueryAlbumService, so it must outlive the transfer.
  const std::function<void(const std::string&)>* line = nullptr;
  std::string pending;
  bool skipping = false;
  std::size_t total = 0;

  // State carries over between calls, since a transfer may split the data anywhere: "ab\r"
  // followed by "\ncd" emits "ab" and leaves "cd" pending.
  void Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\n') {
        if (!skipping) Emit();
        pending.clear();
        skipping = false;
      } else if (!skipping) {
        pending.push_back(c);
        // A line of 4096 characters is kept; the 4097th drops it, and the rest is ignored up to
        // the next '\n'. A '\r' counts towards the length.
        if (pending.size() > kMaxAlbumServiceLine) {
          skipping = true;
          pending.clear();
        }
      }
    }
  }
  void Emit() {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    (*line)(pending);
  }
};

size_t OnReplyData(char* data, size_t size, size_t count, void* context) {
  auto* reader = static_cast<LineReader*>(context);
  const std::size_t bytes = size * count;
  // Skipped lines count too, so the cap bounds what is received and not just what is handed on.
  reader->total += bytes;
  if (reader->total > kMaxAlbumServiceReply) return 0;  // ends the transfer as failed
  reader->Feed(data, bytes);
  return bytes;
}

struct FileSink {
  int fd = -1;
  std::size_t total = 0;
};

size_t OnImageData(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<FileSink*>(context);
  const std::size_t bytes = size * count;
  // Added up before writing, so the file never grows past the cap.
  sink->total += bytes;
  if (sink->total > kMaxAlbumArtDownload) return 0;
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(sink->fd, data + done, bytes - done);
    if (n <= 0) return 0;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace

std::optional<AlbumServiceSettings> ReadAlbumServiceSettings() {
  AlbumServiceSettings settings;
  ReadRegistryString(kAlbumServiceHostSetting, settings.Host);
  uint32_t port = kDefaultAlbumServicePort;
  ReadRegistryDword(kAlbumServicePortSetting, port);
  ReadRegistryString(kAlbumServiceTagSetting, settings.AssociateTag);
  ReadRegistryString(kAlbumServiceTokenSetting, settings.DeveloperToken);
  // The port is checked while still unsigned, so a huge stored value cannot turn negative in the
  // cast below.
  if (!ValidHost(settings.Host) || port < 1 || port > 65535) return std::nullopt;
  settings.Port = static_cast<int>(port);
  return settings;
}

std::string AlbumServiceEscape(const std::string& text) {
  constexpr std::size_t kLimit = 259;
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // As a signed char, a byte above 0x7F would give a negative index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
    // Stops at the first character that does not fit whole. With 258 characters written, a '/'
    // would need 3 more and ends the text there. "AC/DC" becomes "AC%2FDC".
    if (out.size() + (plain ? 1 : 3) > kLimit) break;
    if (plain) {
      out.push_back(ch);
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

namespace {

// A null `album` leaves out the keywords, which makes it a list query. Each text value is limited
// separately by the escaping.
std::string Query(const AlbumServiceSettings& s, const std::string& artist, const std::string* album, int page) {
  std::string query = "/onca/xml3?t=" + AlbumServiceEscape(s.AssociateTag) + "&dev-t=" + AlbumServiceEscape(s.DeveloperToken) +
                      "&ArtistSearch=" + AlbumServiceEscape(artist);
  if (album != nullptr) query += "&keywords=" + AlbumServiceEscape(*album);
  return query + "&mode=music&type=lite&page=" + std::to_string(page) + "&f=xml";
}

}  // namespace

std::string AlbumListQuery(const AlbumServiceSettings& settings, const std::string& artist, int page) {
  return Query(settings, artist, nullptr, page);
}

std::string AlbumArtQuery(const AlbumServiceSettings& settings, const std::string& artist, const std::string& album) {
  return Query(settings, artist, &album, 1);
}

bool QueryAlbumService(const AlbumServiceSettings& settings, const std::string& pathAndQuery,
                       const std::function<void(const std::string&)>& line) {
  // Checked again because the settings may have been filled in by hand instead of by
  // ReadAlbumServiceSettings.
  if (!ValidHost(settings.Host) || settings.Port < 1 || settings.Port > 65535) return false;
  const std::string url = "http://" + settings.Host + ":" + std::to_string(settings.Port) + pathAndQuery;
  LineReader reader;
  reader.line = &line;
  if (!HttpGet(url, 0, OnReplyData, &reader)) return false;
  // A last line without a '\n' is still pending here. It is delivered only after a successful
  // transfer, so a line cut off by a failure is not passed on.
  if (!reader.skipping && !reader.pending.empty()) reader.Emit();
  return true;
}

// The name may occur anywhere in the line and the tags themselves are not compared. For "Artist"
// in "<Artist>Foo</Artist>", 8 characters go from the front and 9 from the back of 20, leaving
// "Foo". An empty element gives an empty string, not none.
std::optional<std::string> AlbumServiceElement(const std::string& line, const std::string& name) {
  if (line.find(name) == std::string::npos) return std::nullopt;
  const std::string trimmed(TrimText(line));
  const std::size_t head = name.size() + 2;
  const std::size_t tail = name.size() + 3;
  if (trimmed.size() < head + tail) return std::nullopt;
  return trimmed.substr(head, trimmed.size() - head - tail);
}

std::optional<std::string> AlbumServiceDetailsUrl(const std::string& line) {
  if (line.find("Details url") == std::string::npos) return std::nullopt;
  const std::string trimmed(TrimText(line));
  if (trimmed.size() < 16) return std::nullopt;
  // The 14 characters are those of <Details url=" and the last 2 are the closing quote and
  // bracket.
  return trimmed.substr(14, trimmed.size() - 16);
}

bool IsWebAddress(const std::string& url) {
  const auto starts = [&](const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
      // The length test comes first, so an address shorter than the prefix is refused without
      // reading past its end.
      if (i >= url.size() || std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

bool DownloadAlbumArt(const std::string& url, const std::string& path) {
  if (!IsWebAddress(url)) return false;
  FileSink sink;
  // O_NOFOLLOW makes the open fail when `path` is itself a symbolic link, so a link's target is
  // not overwritten.
  sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (sink.fd < 0) return false;
  const bool ok = HttpGet(url, kMaxAlbumArtDownload, OnImageData, &sink);
  // Closed whatever the outcome; an error reported only at this point also counts as a failed
  // download.
  const bool closed = ::close(sink.fd) == 0;
  if (ok && closed) return true;
  ::unlink(path.c_str());
  return false;
}
