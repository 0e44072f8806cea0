// The Range request header of the stream handler: which bytes of an item a request asks for.
#pragma once

#include <cstdint>
#include <string_view>

#include "manager/web/handler.h"

enum class RangeAnswer {
  kWhole,           // 200 with the whole item (no Range, an end below the start, several ranges, nonsense)
  kPartial,         // 206 with bytes first..last
  kUnsatisfiable,   // 416: the start lies at or past the end
};

struct RangeDecision {
  RangeAnswer answer = RangeAnswer::kWhole;
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};

// Decides a "bytes=" header value for an item of `size` bytes: "N-" and "N-M" (an end at or past the size
// is cut to size - 1), "-K" for the last K bytes. An empty value is the whole item.
RangeDecision DecideByteRange(std::string_view value, int64_t size);

// The header block's range for a decision: Accept-Ranges always, the bytes when partial.
ContentRange ContentRangeOf(const RangeDecision& decision);
