#include "core/util/trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TrimText, BothEndsOnlyOfTheGivenBlanks) {
  struct Case {
    std::string text, blanks, trimmed;
  };
  const std::string ascii(kAsciiBlanks);
  const std::vector<Case> cases = {
      {"  Artist  ", ascii, "Artist"},
      {"\t\r\n\v\fa b\f\v\n\r\t", ascii, "a b"},  // blanks inside stay
      {"   ", ascii, ""},
      {"", ascii, ""},
      {"x", ascii, "x"},
      {"\tTitle ", " ", "\tTitle"},  // only spaces: the track name's trim
      {"\xC2\xA0name\xC2\xA0", ascii, "\xC2\xA0name\xC2\xA0"},  // no-break spaces are no ASCII blanks
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(TrimText(c.text, c.blanks)), c.trimmed) << c.text;
  EXPECT_EQ(TrimText(" Host: a "), "Host: a");  // the default: the ASCII blanks
}

}  // namespace
