// The runtime's printf: Windows format forms, written with portable formatting into bounded buffers.
//
// Length modifiers read their arguments as the Windows compiler passes them: none and "l" and "I32" read
// 32 bits, "ll" and "I64" read 64 bits, "I", "z", "j" and "t" read a pointer-sized value, "h" and "hh"
// narrow. "%s" reads a UTF-8 text (null prints "(null)"); "%S", "%ls" and "%ws" read a 16-bit text,
// "%C" and "%lc" a 16-bit character, both written as UTF-8. "%p" prints the pointer in upper-case hex,
// zero-padded to its width. "%n" consumes its argument and writes nothing. Widths and precisions above
// 4096 are cut to 4096. A conversion the formatter does not know is copied as it stands.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace oru {

// Formats `format` into out[0, capacity): at most capacity - 1 bytes, cut on a UTF-8 character boundary,
// then a NUL (nothing at all for capacity 0). Consumes the arguments from *args in order. Returns the
// number of bytes written before the NUL.
size_t RFormatList(char* out, size_t capacity, std::string_view format, va_list* args);

size_t RFormat(char* out, size_t capacity, const char* format, ...);

// The formatted text, cut to at most `limit` bytes.
std::string RFormatString(size_t limit, const char* format, ...);
std::string RFormatStringV(size_t limit, const char* format, va_list args);

}  // namespace oru
