/*
 * Compares the linked version text with the header's macro and pins major version 1.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/util/build_version.h"

namespace core { const char* BuildVersionText(); }

TEST(BuildVersion, MatchesProjectVersion) {
  EXPECT_EQ(std::string(core::BuildVersionText()), FERROW_VERSION_TEXT);
  EXPECT_EQ(FERROW_VERSION_MAJOR, 1);
}
