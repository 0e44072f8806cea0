// Text helpers of the Oru library. Texts are UTF-8 in std::string unless stated; 16-bit texts are
// std::u16string; the "ANSI" code page of this port is UTF-8. All functions are reentrant.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oru {

// --- UTF-8 and code pages ---

// Decodes one character at *cursor and advances past it. Returns 0 at the terminating zero (cursor not
// advanced) and -1 for a malformed or over-long sequence. Never reads past a zero byte.
int32_t DecodeUTF8Char(const char** cursor);

// The largest length <= n that does not end inside a multi-byte sequence (the whole length when shorter).
size_t UTF8SafeLength(std::string_view text, size_t n);

// Copies at most size - 1 bytes of `text`, ending on a character boundary, and terminates. size 0 writes
// nothing.
void CopyTruncatedUTF8(char* buffer, const char* text, size_t size);
// The same into a string: at most size - 1 bytes on a character boundary.
void AssignTruncatedUTF8(std::string& out, const char* text, size_t size);
// The first min(length, n) bytes, with no regard to characters.
void AssignBounded(std::string& out, const char* text, size_t n);

std::u16string UTF16FromUTF8(const std::string& text);
// A leading 0xFEFF is skipped; a leading 0xFFFE is skipped and every unit byte-swapped.
std::string UTF8FromUTF16(const std::u16string& text);

// Characters above U+00FF and malformed sequences become 0xBF.
std::string LatinFromUTF8(const std::string& text);
std::string UTF8FromLatin(const std::string& text);

// 0 plain ASCII, 1 has characters U+0080..U+00FF (none above), 2 has characters above U+00FF, 3 malformed.
int ClassifyUTF8(const std::string& text);

// The system's ANSI code page is UTF-8 here; unpaired surrogates and malformed input become U+FFFD.
std::string AnsiFromWide(const std::u16string& text);
std::string AnsiFromUTF8(const std::string& text);

// Fit a file name into a `size`-byte buffer keeping its extension; the twin never cuts a character.
void ShortenKeepingExtension(char* buffer, const char* text, size_t size);
void ShortenKeepingExtensionUTF8(char* buffer, const char* text, size_t size);

// The text after the last ".", or empty (also when that part holds "/" or "\").
std::string FileExtension(const std::string& path);

// --- Numbers ---

// Unsigned 32-bit conversion with the C library's strtoul rules on a 32-bit `unsigned long` (a value out of
// range gives 4294967295, a "-" negates modulo 2^32). `base` as for strtoul. `*end` receives the first
// byte not read (the start when nothing was read).
uint32_t StrToUL32(const char* text, const char** end, int base);
// Signed 32-bit conversion with strtol rules on a 32-bit `long` (saturating at the range ends).
int32_t StrToL32(const char* text, const char** end, int base);
// Base 16 when the text begins with "0x", else base 10.
uint32_t ParseUInt(const char* text);

// --- Collation ---

// 16-bit collation key of a character, 0 for characters that sorting ignores.
uint16_t CollationKey(uint16_t c);
// Collated difference; `first` (may be null) receives the first raw character difference met on the way
// when the comparison ends at the end of a text, 0 when there is none.
int32_t CollateUTF8(const char* a, const char* b, int32_t* first);
// Collated difference, then the raw difference, then a byte-wise comparison: 0 only for equal texts.
int32_t CompareCollated(const char* a, const char* b);

// --- Formatting ---

// printf into a new string. A result longer than 65536 characters is cut to 65536.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringPrintfV(const char* format, va_list args);
// "8%02d%02d%02d%02d".
std::string FormatRnsPrefix(int a, int b, int c, int d);

// --- Semicolon lists: ";word;word;" (an empty list is ";") ---

void SemicolonListNormalize(std::string& list);
void SemicolonListAdd(std::string& list, const std::string& word);
void SemicolonListRemove(std::string& list, const std::string& word);
bool SemicolonListContains(const std::string& list, const std::string& word);

}  // namespace oru
