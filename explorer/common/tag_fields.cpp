/*
 * Moves text between the fields of one track record by reading a field out as a string and writing
 * that copy to another. Every read and code check comes before the first write, so an unknown code
 * leaves the record as it was.
 */
#include "explorer/common/tag_fields.h"

#include <optional>
#include <string>

#include "core/util/message_box.h"

namespace {

// The text of a field code, std::nullopt (after "Unknown field.") for a code outside 0..6.
std::optional<std::string> FieldText(int code, const _AUDIODATA& record) {
  switch (code) {
    case 0: return record.Artist.str();
    case 1: return record.Album.str();
    case 2: return std::to_string(record.TrackNumber);
    case 3: return record.Title.str();
    case 4: return std::to_string(record.Year);
    case 5: return record.Genre.str();
    case 6: return record.Comment.str();
    default:
      Inform("Unknown field.");
      return std::nullopt;
  }
}

// Writes a text into a text field; the number fields (2, 4) stay.
void SetFieldText(int code, const std::string& text, _AUDIODATA& record) {
  switch (code) {
    case 0: record.Artist.Assign(text); break;
    case 1: record.Album.Assign(text); break;
    case 3: record.Title.Assign(text); break;
    case 5: record.Genre.Assign(text); break;
    case 6: record.Comment.Assign(text); break;
    default: break;
  }
}

}  // namespace

void CopyTagField(int from, int to, _AUDIODATA& record) {
  const std::optional<std::string> text = FieldText(from, record);
  if (!text) return;
  // SetFieldText skips an unknown code silently, so the range is checked here to tell the user.
  // Targets 2 and 4 pass and change nothing.
  if (to < 0 || to > 6) {
    Inform("Unknown field.");
    return;
  }
  SetFieldText(to, *text, record);
}

void SwapTagFields(int first, int second, _AUDIODATA& record) {
  const std::optional<std::string> a = FieldText(first, record);
  if (!a) return;
  const std::optional<std::string> b = FieldText(second, record);
  if (!b) return;
  // With codes 0 and 4 and Year 1999, the first call is skipped and the second sets Artist to
  // "1999".
  SetFieldText(second, *a, record);
  SetFieldText(first, *b, record);
}
