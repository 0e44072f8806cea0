// GET requests through libcurl. Programs link them; the extension library loads them on first use from
// kHttpModule beside itself (libcurl and what it needs take long to load).
#pragma once

#include <cstddef>
#include <string>

// The module's file, in the folder of the library that loads it, and its one export.
inline constexpr const char* kHttpModule = "ferrow_http.so";
inline constexpr const char* kHttpModuleEntry = "FerrowHttpGet";

// Takes `size` * `count` bytes of the body as they arrive; an answer other than their number ends the
// transfer as failed.
using HttpBodyFunction = std::size_t (*)(char* data, std::size_t size, std::size_t count, void* context);

// GETs `url` (http and https only, a few redirects, time-outs) and hands the body to `body`; a body
// declared larger than `maxSize` (when not 0) is refused. True when the transfer completed with a
// success status.
bool HttpGet(const std::string& url, std::size_t maxSize, HttpBodyFunction body, void* context);

using HttpGetFunction = bool (*)(const std::string& url, std::size_t maxSize, HttpBodyFunction body, void* context);
