// The album web service: its endpoint and account settings, the two queries (an artist's albums page by
// page, and the cover image of one album), the plain-HTTP request that reads the XML reply line by line,
// the elements taken from those lines, and the download of a cover image.
//
// Requests go through libcurl with a connect time-out of 5 s, an overall time-out, a cap on the reply's
// size and at most a few redirects; only http and https are spoken. Any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/util/album_service_settings.h"

struct AlbumServiceSettings {
  std::string Host;
  int Port = static_cast<int>(kDefaultAlbumServicePort);
  std::string AssociateTag;
  std::string DeveloperToken;
};

// The settings as stored; none when the host is unset or no plain host name, or the port is outside
// 1 to 65535. A missing tag or token is empty.
std::optional<AlbumServiceSettings> ReadAlbumServiceSettings();

// The text URL-escaped (everything but letters, digits and "-._~" as %XX), cut to 259 characters at a
// whole escape.
std::string AlbumServiceEscape(const std::string& text);

// The path and query of the album list of `artist` at `page` (from 1), and of the art lookup of one
// album; artist and album are escaped here.
std::string AlbumListQuery(const AlbumServiceSettings& settings, const std::string& artist, int page);
std::string AlbumArtQuery(const AlbumServiceSettings& settings, const std::string& artist, const std::string& album);

// The longest reply line looked at; a longer line is passed over.
inline constexpr std::size_t kMaxAlbumServiceLine = 4096;
// The largest reply read.
inline constexpr std::size_t kMaxAlbumServiceReply = 1 << 20;

// GETs `pathAndQuery` from the endpoint and hands each line of the reply (without its line end) to
// `line` as it arrives. False on a network or HTTP failure, or a reply over kMaxAlbumServiceReply;
// lines handed over before the failure stay handed over.
bool QueryAlbumService(const AlbumServiceSettings& settings, const std::string& pathAndQuery,
                       const std::function<void(const std::string&)>& line);

// The text of element `name` when `line` holds it: the line trimmed at both ends, less its first
// (name length + 2) and last (name length + 3) characters. None when the line does not name the
// element or is too short for that.
std::optional<std::string> AlbumServiceElement(const std::string& line, const std::string& name);
// The URL of a details link line (one that contains "Details url"): the trimmed line less its first 14
// and last 2 characters.
std::optional<std::string> AlbumServiceDetailsUrl(const std::string& line);

// Whether the address starts with "http://" or "https://" (letters in any case).
bool IsWebAddress(const std::string& url);

// The largest cover image downloaded.
inline constexpr std::size_t kMaxAlbumArtDownload = 4 << 20;

// Downloads the image at `url` (http or https only) into `path`, replacing it. False, and no file left,
// when the address is refused, the download fails or the image is larger than kMaxAlbumArtDownload.
bool DownloadAlbumArt(const std::string& url, const std::string& path);
