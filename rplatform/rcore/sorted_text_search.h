// Search in a block of NUL-terminated texts stored one after another and sorted ascending by
// CompareCollated (the layout of a record database's text pool).
#pragma once

#include <cstdint>

namespace oru {

// Byte offset of the text equal to `key` inside block[0, size), or -1. `size` counts the last terminator;
// a block whose last byte is not NUL is never searched (-1). Never answers an offset inside a text.
int32_t SortedTextSearch(const char* block, uint32_t size, const char* key);

}  // namespace oru
