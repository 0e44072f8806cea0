// The artist order of the player: texts compared with a leading article ("the ", "le ", "die " ...) set
// aside.
#pragma once

#include <cstdint>

namespace oru {

// Whether `text` begins with `prefix`, ASCII letters compared without case; an empty prefix matches.
bool StartsWithNoCase(const char* text, const char* prefix);

// Compares the texts after their leading articles by collation; equal rests order by article number
// (no article first, then in table order), then by the first raw character difference.
int32_t CompareIgnoringArticles(const char* a, const char* b);

}  // namespace oru
