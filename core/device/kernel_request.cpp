/*
 * Writes and reads the note by the field's full size, 4100 bytes with its terminator.
 */
#include "core/device/kernel_request.h"

#include <cstring>

#include "core/util/utf8.h"

void KernelRequest::SetNoteText(std::string_view text) { utf8::CopyBounded(NoteText, sizeof NoteText, text); }

std::string_view KernelRequest::NoteView() const {
  return std::string_view(NoteText, ::strnlen(NoteText, sizeof NoteText));
}
