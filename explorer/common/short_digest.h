// The short digest that keys per-device settings and files: the first 4 bytes of the SHA-1 digest of a
// text's bytes as 8 upper-case hexadecimal digits ("abc" gives "A9993E36").
#pragma once

#include <string>
#include <string_view>

std::string ShortDigest(std::string_view text);
