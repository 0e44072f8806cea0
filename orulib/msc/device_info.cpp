/*
 * Turns the player's information texts into record fields and fills in what the player leaves out.
 * A text is cut into lines with regard to quotes, each line holding a separator becomes one field,
 * and byte sizes are then derived from the block counts. When StorageFromInfoText returns false,
 * the text did not yield a usable storage record, and StorageFromVolume can build one from the
 * volume's own counts instead. The last two functions adjust a device record whose fields are
 * already set.
 */
#include "orulib/msc/device_info.h"

#include "orulib/base/text.h"
#include "orulib/msc/player_files.h"

namespace oru {
namespace {

// The lines of an information text, split where a line end stands outside quotes.
std::vector<std::string_view> InfoLines(std::string_view text, char separator, char line_end) {
  // The views point into text, so its buffer must outlive them.
  std::vector<std::string_view> lines;
  bool in_quotes = false;
  bool after_backslash = false;
  bool at_field_start = true;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // A quote opens a quoted value only at the start of a line or right after a separator. With
      // "=" as separator, the quote in a=5" is plain text and the line still ends at the next line
      // end.
      if (at_field_start && !in_quotes) {
        in_quotes = true;
      } else if (!after_backslash) {
        in_quotes = false;
      }
    }
    after_backslash = c == '\\';
    at_field_start = c == separator;
    if (c == line_end && !in_quotes) {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
      at_field_start = true;
    }
  }
  // What follows the last line end is a line too, so a text without a final line end loses
  // nothing; an empty rest is skipped by ParseInfoText.
  lines.push_back(text.substr(start));
  return lines;
}

std::string Unquoted(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // The backslash is stepped over and the next character taken as it is: a\"b gives a"b. A
    // backslash with nothing after it is dropped.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    else if (value[i] == '\\') continue;
    out += value[i];
  }
  return out;
}

// The counts are widened to 64 bits before multiplying: 2,000,000 blocks of 4096 bytes are
// 8,192,000,000 bytes, which 32 bits could not hold.
void SetByteSizes(Recordset* record, uint64_t block_size, uint64_t size, uint64_t free, uint64_t used,
                  uint64_t bad) {
  record->SetInt64("size_in_bytes", static_cast<int64_t>(size * block_size));
  record->SetInt64("free_in_bytes", static_cast<int64_t>(free * block_size));
  record->SetInt64("used_in_bytes", static_cast<int64_t>(used * block_size));
  record->SetInt64("bad_in_bytes", static_cast<int64_t>(bad * block_size));
}

// Keeps the low 32 bits, so a count stored as -1 reads as 4294967295.
uint32_t Unsigned(Recordset* record, std::string_view name) { return static_cast<uint32_t>(record->GetInt64(name)); }

}  // namespace

OruResult ParseInfoText(Recordset* record, std::string_view text, char separator, char line_end) {
  OruResult result = ORU_S_OK;
  for (std::string_view line : InfoLines(text, separator, line_end)) {
    const size_t at = line.find(separator);
    if (line.empty() || at == std::string_view::npos) continue;
    const OruResult r = record->SetString(line.substr(0, at), Unquoted(line.substr(at + 1)));
    // A failed field does not stop the parse. ORU_E_NOT_FOUND gives way to a later failure of
    // another kind, and the first such failure then stays.
    if (OruFailed(r) && (result == ORU_S_OK || result == ORU_E_NOT_FOUND)) result = r;
  }
  return result;
}

bool StorageFromInfoText(Recordset* record, std::string_view text, OruResult* result, std::string* name) {
  *result = ParseInfoText(record, text);
  if (OruFailed(*result)) return false;
  const uint32_t block_size = Unsigned(record, "block_size");
  SetByteSizes(record, block_size, Unsigned(record, "size_in_blocks"), Unsigned(record, "free_in_blocks"),
               Unsigned(record, "used_in_blocks"), Unsigned(record, "bad_in_blocks"));
  if (block_size != 0) return true;
  const std::string named = record->GetString("name");
  if (!named.empty()) *name = named;
  return false;
}

OruResult StorageFromVolume(Recordset* record, const VolumeSpace& space, uint16_t index, const std::string& name) {
  const uint32_t free = AvailableBlocks(space);
  // Whatever AvailableBlocks holds back counts as used; the comparison keeps the unsigned
  // difference from wrapping when free exceeds the total.
  const uint32_t used = space.total_blocks > free ? space.total_blocks - free : 0;
  record->SetInt("block_size", static_cast<int32_t>(space.block_size));
  record->SetInt64("size_in_blocks", space.total_blocks);
  record->SetInt64("free_in_blocks", free);
  record->SetInt64("used_in_blocks", used);
  record->SetInt("bad_in_blocks", 0);
  SetByteSizes(record, space.block_size, space.total_blocks, free, used, 0);
  record->SetInt("storage_index", index);
  record->SetInt("storage_type", 1);
  return record->SetString("name", name);
}

void NormalizeCapabilities(Recordset* record) {
  std::string capabilities = record->GetString("capabilities");
  SemicolonListNormalize(capabilities);
  if (record->GetInt("recovery") != 0) SemicolonListAdd(capabilities, "firmware");
  record->SetString("capabilities", capabilities);
}

void CompleteSerial(Recordset* record) {
  if (record->GetString("serial_raw").empty()) record->SetString("serial_raw", record->GetString("serial"));
}

}  // namespace oru
