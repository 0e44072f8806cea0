/*
 * Posts two messages to a fake window and checks that one PumpMessages call handles both.
 */
#include "core/util/message_pump.h"

#include <gtest/gtest.h>

#include "compat/win/fake_window_system.h"

using compat::Hwnd;

namespace {

TEST(PumpMessages, RunsWhatIsWaiting) {
  compat::FakeWindowSystem fake;
  compat::ScopedWindowSystem scopedWindows(fake);
  int handled = 0;
  fake.RegisterClass("Busy", [&](Hwnd, std::uint32_t m, std::uint32_t, std::int32_t) {
    // Adds 1 for kWmUser and 0 for other messages, so those cannot disturb the count.
    handled += m == compat::kWmUser;
    return 0;
  });
  Hwnd w = fake.CreateWindow("Busy", compat::kNoWindow);
  fake.PostMessage(w, compat::kWmUser, 0, 0);
  fake.PostMessage(w, compat::kWmUser, 0, 0);
  PumpMessages();
  EXPECT_EQ(handled, 2);
}

}  // namespace
