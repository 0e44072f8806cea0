/*
 * Copies request fields into local values whose texts end within their capacity, leaving the
 * source record unchanged.
 */
#include "core/requests/request_fields.h"

#include <cstring>

namespace request_fields {

KernelId Id(const KernelId& id) {
  KernelId copy = id;
  // Writes only the byte at index kNameCapacity, so a shorter name keeps its own terminator.
  copy.Name[KernelId::kNameCapacity] = 0;
  return copy;
}

_AUDIODATA Track(const _AUDIODATA& record) {
  _AUDIODATA copy = record;
  copy.FileName = Field(copy.FileName);
  for (FixedText* text : {&copy.Artist, &copy.Album, &copy.Title, &copy.Genre, &copy.Comment, &copy.Composer,
                          &copy.Grouping, &copy.Reserved4})
    *text = Field(*text);
  return copy;
}

ContactRecord Contact(const ContactRecord& record) {
  ContactRecord copy = record;
  for (FixedPath& field : copy.Fields) field = Field(field);
  return copy;
}

std::string Note(const KernelRequest& request) {
  // A note with no NUL yields exactly kNoteCapacity bytes.
  return std::string(request.NoteText, ::strnlen(request.NoteText, KernelRequest::kNoteCapacity));
}

}  // namespace request_fields
