// The pieces every response of the web server is made of: the status block, the header block, the HTTP
// date, safe header values and the content-type tables.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Content-type code of an extension with its dot, compared without regard to case; 0 for any other.
int ContentTypeCodeFromExtension(std::string_view extension);
// Content type of a code; the code 0 text for a code outside the table.
const char* ContentTypeFromCode(int code);

// "Mon, 26 Jul 1997 05:00:00" for a time in UTC, with English names whatever the locale.
std::string FormatHttpDate(std::time_t time);

// A header value made safe: control characters and double quotes removed, cut to at most `limit` bytes
// on a character boundary.
std::string SanitizeHeaderValue(std::string_view value, size_t limit = 256);

// What part of an item a response carries, for the header block.
struct ContentRange {
  bool ranges_accepted = false;  // "Accept-Ranges: bytes"
  bool partial = false;          // bytes first..last (inclusive) of the item, with a Content-Range line
  int64_t first = 0;
  int64_t last = 0;
};

// How a named response is offered: played or shown in the browser, or saved as a file.
enum class Disposition { kAttachment, kInline };

// The status block: status line, Server and Date lines.
std::string BuildStatusBlock(int status, std::time_t now, const std::string& manager_title,
                             const std::string& version);
// The header block that follows the status block (see Handler::WriteHeaders).
// `length` is the whole item's; 0 sends no Content-Length. A partial range sends its own length and a
// Content-Range; Accept-Ranges follows Content-Length.
std::string BuildHeaderBlock(std::time_t now, int64_t length, int content_type, std::string_view name,
                             const ContentRange& range = {}, Disposition disposition = Disposition::kAttachment);
