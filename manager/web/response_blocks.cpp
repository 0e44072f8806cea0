/*
 * Builds the text that precedes a response body. BuildStatusBlock writes the status line, Server
 * and Date and leaves the header open; BuildHeaderBlock continues it and ends with the blank line,
 * so it has to come second. Both take their dates from FormatHttpDate and pass outside text
 * through SanitizeHeaderValue. An extension becomes a small code first, and the code becomes a
 * content type when the header is written. The one state kept between calls is the date text,
 * separate for each thread.
 */
#include "manager/web/response_blocks.h"

#include <cstdio>

#include "manager/web/ascii_text.h"
#include "manager/web/http_request.h"

namespace {

struct ExtensionCode {
  const char* extension;
  int code;
};

// Each code is an index into kContentTypes, so the two tables change together: ".png" gives 5, and
// entry 5 there is "image/png".
constexpr ExtensionCode kExtensions[] = {
    {".htm", 1}, {".html", 1}, {".txt", 0},  {".css", 2},  {".gif", 3},  {".jpg", 4},  {".jpeg", 4},
    {".png", 5}, {".ico", 6},  {".mp3", 7},  {".m3u", 8},  {".wma", 9},  {".wav", 10}, {".ogg", 11},
    {".m4a", 12}, {".m4p", 12}, {".m4b", 12}, {".mp4", 12}, {".aac", 12},
};

// The order is fixed by the codes above. Add new types at the end, and keep plain text first, as
// it is the fallback for unknown extensions and codes.
constexpr const char* kContentTypes[] = {
    "text/plain; charset=iso-8859-1", "text/html", "text/css", "image/gif", "image/jpeg",
    "image/png", "image/ico", "audio/mpeg", "audio/x-mpegurl", "audio/x-ms-wma",
    "audio/x-wav", "application/ogg", "audio/mp4",
};

}  // namespace

int ContentTypeCodeFromExtension(std::string_view extension) {
  for (const ExtensionCode& e : kExtensions) {
    if (web_text::EqualsNoCase(extension, e.extension)) return e.code;
  }
  return 0;
}

const char* ContentTypeFromCode(int code) {
  if (code < 0 || code >= static_cast<int>(std::size(kContentTypes))) return kContentTypes[0];
  return kContentTypes[code];
}

std::string FormatHttpDate(std::time_t time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The text of the last second this thread formatted: a busy server's responses share it, and threads
  // do not take turns at the C library's time lock for each.
  thread_local std::time_t last_time = 0;
  thread_local char text[64] = {};
  // The empty-text test matters for time 0, which equals the initial last_time before anything has
  // been formatted.
  if (time != last_time || text[0] == '\0') {
    std::tm tm{};
    // A time that cannot be converted yields a zeroed date instead of unset fields. The double
    // remainders below keep the table indexes in range even for negative values: -1 becomes 6 for
    // days.
    if (gmtime_r(&time, &tm) == nullptr) tm = std::tm{};
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d", kDays[(tm.tm_wday % 7 + 7) % 7],
                  tm.tm_mday, kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    last_time = time;
  }
  // The caller gets its own string, so a later call on this thread does not change it.
  return text;
}

std::string SanitizeHeaderValue(std::string_view value, size_t limit) {
  std::string out;
  out.reserve(value.size() < limit ? value.size() : limit);
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    // A CR or LF would start a new header line, and a quote would end the quoted filename early.
    // Bytes from 0x80 up stay, so UTF-8 text survives.
    if (u < 0x20 || u == 0x7F || c == '"') continue;
    out.push_back(c);
  }
  // The limit applies to what is left after filtering. out[cut] is the first byte to go: if a
  // two-byte character sits at 255 and 256 with a limit of 256, cut moves to 255 and the whole
  // character is dropped.
  if (out.size() > limit) {
    size_t cut = limit;
    // Step back over continuation bytes so no UTF-8 sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::string BuildStatusBlock(int status, std::time_t now, const std::string& manager_title,
                             const std::string& version) {
  char line[32];
  std::snprintf(line, sizeof line, "HTTP/1.1 %3d ", status);
  std::string block = line;
  block += HttpReasonPhrase(status);
  block += "\r\nServer: ";
  // Title and version are cleaned as one value, so they share the 256-byte limit.
  block += SanitizeHeaderValue(manager_title + " " + version);
  block += "\r\nDate: ";
  block += FormatHttpDate(now);
  block += " GMT\r\n";
  return block;
}

std::string BuildHeaderBlock(std::time_t now, int64_t length, int content_type, std::string_view name,
                             const ContentRange& range, Disposition disposition) {
  std::string block;
  block.reserve(256);
  block += "Last-Modified: ";
  block += FormatHttpDate(now);
  block += " GMT\r\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\r\nContent-Type: ";
  block += ContentTypeFromCode(content_type);
  block += "\r\n";
  if (range.partial) {
    // Both ends are inclusive, hence the plus 1: bytes 0 to 499 of 1234 give length 500 and "bytes
    // 0-499/1234".
    block += "Content-Length: " + std::to_string(range.last - range.first + 1) + "\r\n";
    block += "Accept-Ranges: bytes\r\n";
    block += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
             std::to_string(length) + "\r\n";
  } else {
    // Without a length the client finds the end of the body by the connection closing, as
    // announced in the last line.
    if (length > 0) block += "Content-Length: " + std::to_string(length) + "\r\n";
    if (range.ranges_accepted) block += "Accept-Ranges: bytes\r\n";
  }
  block += "Pragma: no-cache\r\n";
  if (!name.empty()) {
    // Cleaned once and used in four lines; the quoted filename relies on quotes having been
    // removed.
    std::string safe = SanitizeHeaderValue(name);
    block += disposition == Disposition::kInline ? "Content-Disposition: inline; filename=\""
                                                 : "Content-Disposition: attachment; filename=\"";
    block += safe + "\"\r\n";
    block += "icy-name:" + safe + "\r\n";
    block += "ice-name:" + safe + "\r\n";
    block += "x-audiocast-name:" + safe + "\r\n";
  }
  block += "Connection: close\r\n\r\n";
  return block;
}
