// Text helpers of the Oru library: formatting into strings. Texts are UTF-8 in std::string unless stated;
// 16-bit texts are std::u16string.
#pragma once

#include <cstdarg>
#include <string>

namespace oru {

// printf into a new string. A result longer than 65536 characters is cut to 65536.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringPrintfV(const char* format, va_list args);

}  // namespace oru
