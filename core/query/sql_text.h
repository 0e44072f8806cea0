// Text rules of the query engine: the integer rule, case-blind equality and containment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The integer rule: leading white space skipped, an optional sign, then decimal digits up to the
// first other character; no digits gives 0. Long digit runs wrap as 32-bit (no overflow).
int SqlTextToInt(std::string_view text);

// The same reading as a 64-bit number (wrapping beyond 64 bits); SqlTextToInt is its low 32 bits.
uint64_t SqlTextToNumber(std::string_view text);

// Text of an int as "%d" gives it.
std::string SqlIntToText(int value);

// True when the texts are equal ignoring case (Unicode simple lower-case folding).
bool SqlEqualNoCase(std::string_view a, std::string_view b);

// True when `needle` occurs in `haystack` ignoring case; an empty needle occurs everywhere. A match
// never starts or ends inside a character.
bool SqlContainsNoCase(std::string_view haystack, std::string_view needle);

// The case-folded form of a text: two texts are SqlEqualNoCase exactly when their keys are equal.
std::string SqlFoldKey(std::string_view text);
