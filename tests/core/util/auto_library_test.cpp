/*
 * Checks that a failed load leaves the holder empty but reusable, and that moving it hands over
 * the module and empties the source.
 */
#include "core/util/auto_library.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(AutoLibrary, HoldsAndReleasesAModule) {
  AutoLibrary lib;
  EXPECT_FALSE(lib.Load("/nonexistent/libnothing.so"));
  EXPECT_EQ(lib.Symbol("cos"), nullptr);
  ASSERT_TRUE(lib.Load("libm.so.6"));
  EXPECT_NE(lib.Symbol("cos"), nullptr);
  AutoLibrary moved = std::move(lib);
  EXPECT_EQ(lib.Handle(), nullptr);
  EXPECT_NE(moved.Symbol("cos"), nullptr);
}

}  // namespace
