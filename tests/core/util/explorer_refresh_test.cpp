/*
 * Checks which windows an Explorer refresh reaches, on the real window system and on the fake one.
 * Each test builds a window tree with Make, calls a broadcast function and collects the result
 * through Delivered. On the real side the window handlers store messages in received_ as the loop
 * runs; on the fake side the posted messages are read from its records.
 */
#include "core/util/explorer_refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "compat/win/fake_window_system.h"
#include "tests/compat/isolation.h"

using compat::Hwnd;

namespace {

enum class Side { kReal, kFake };

// One message as a window got it; the defaulted equality lets whole lists be compared field by
// field.
struct Received {
  Hwnd window;
  std::uint32_t message;
  std::uint32_t wparam;
  std::int32_t lparam;
  bool operator==(const Received&) const = default;
};

class BroadcastTest : public ::testing::TestWithParam<Side> {
 protected:
  void SetUp() override {
    if (GetParam() == Side::kReal) {
      owned_ = compat::CreateRealWindowSystem();
      system_ = owned_.get();
    } else {
      system_ = &fake_;
    }
    // The broadcast functions take no window system argument, so the one under test has to be
    // installed before they run.
    scoped_.emplace(*system_);
    // Besides the real names this registers look-alikes with an added X, which a prefix match
    // would wrongly accept.
    for (const char* cls : {kExplorerFrameClass, kExplorerFrameClass2, kNamespaceViewClass, kFolderTreeClass,
                            "ShellTabWindowClass", "#32770", "CabinetWClassX", "Tollwick NameSpace Extension_NSClassX"}) {
      system_->RegisterClass(cls, {});
    }
  }
  void TearDown() override {
    // The scope refers to the system, so it ends before the system is destroyed.
    scoped_.reset();
    owned_.reset();
  }

  Hwnd Make(const char* cls, Hwnd parent) {
    return system_->CreateWindow(cls, parent, [this](Hwnd w, std::uint32_t m, std::uint32_t wp, std::int32_t lp) {
      // Other messages are dropped, because a real window also gets some that have nothing to do
      // with a refresh.
      if (m == KernelRefreshViewMessage || m == compat::kWmKeyDown || m == compat::kWmKeyUp) {
        std::lock_guard<std::mutex> g(mutex_);
        received_.push_back({w, m, wp, lp});
      }
      return 0;
    });
  }

  // What the windows received (real side: through the loop) or what was posted (fake side).
  std::vector<Received> Delivered(size_t expected) {
    if (GetParam() == Side::kFake) {
      std::vector<Received> posted;
      for (const auto& r : fake_.Records()) {
        if (r.kind == compat::FakeWindowSystem::Kind::kPosted) posted.push_back({r.window, r.message, r.wparam, r.lparam});
      }
      return posted;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // bounds a failure only
    for (;;) {
      // Pumped without holding the mutex: the handlers take it themselves, and locking it twice on
      // one thread would deadlock.
      system_->PumpMessages();
      std::lock_guard<std::mutex> g(mutex_);
      if (received_.size() >= expected || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Give stray messages a moment to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    system_->PumpMessages();
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
  }

  compat_test::ScopedPrefix prefix_{"rb"};
  compat::FakeWindowSystem fake_;
  std::unique_ptr<compat::WindowSystem> owned_;
  compat::WindowSystem* system_ = nullptr;
  std::optional<compat::ScopedWindowSystem> scoped_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

// A view with no Explorer frame above it is not a target.
TEST_P(BroadcastTest, NothingToRefreshWithoutExplorerWindows) {
  Hwnd lonely = Make(kNamespaceViewClass, compat::kNoWindow);
  ASSERT_NE(lonely, compat::kNoWindow);
  RefreshExplorerViews();
  EXPECT_TRUE(Delivered(0).empty());
}

TEST_P(BroadcastTest, EachViewInsideAFrameGetsOneCommandAndEachTreeOneF5) {
  // Explorer frames with views at several depths, a folder tree and look-alike classes.
  Hwnd frame = Make(kExplorerFrameClass, compat::kNoWindow);
  Hwnd tab = Make("ShellTabWindowClass", frame);
  Hwnd view1 = Make(kNamespaceViewClass, tab);
  Hwnd view2 = Make(kNamespaceViewClass, tab);
  // A view inside another view: the search must go on below a match.
  Hwnd nested = Make(kNamespaceViewClass, view2);
  Hwnd tree = Make(kFolderTreeClass, tab);
  Make("Tollwick NameSpace Extension_NSClassX", tab);
  Hwnd frame2 = Make(kExplorerFrameClass2, compat::kNoWindow);
  Hwnd view3 = Make(kNamespaceViewClass, frame2);
  // Views outside an Explorer frame: a file dialog, a look-alike frame, a top-level view.
  Hwnd dialog = Make("#32770", compat::kNoWindow);
  Make(kNamespaceViewClass, dialog);
  Make(kFolderTreeClass, dialog);
  Hwnd fakeFrame = Make("CabinetWClassX", compat::kNoWindow);
  Make(kNamespaceViewClass, fakeFrame);
  Make(kNamespaceViewClass, compat::kNoWindow);
  ASSERT_NE(view3, compat::kNoWindow);

  RefreshExplorerViewsAfterTransfer();
  // The key-up lparam in the standard layout: repeat count 1, scan code 0x3F, and the top two bits
  // set for "was down" and "being released". The top bit makes it negative as a signed value,
  // hence the cast.
  const std::int32_t up = static_cast<std::int32_t>(0xC03F0001u);
  std::vector<Received> expected = {
      {view1, 8112, 0, 3090}, {view2, 8112, 0, 3090}, {nested, 8112, 0, 3090}, {view3, 8112, 0, 3090},
      {tree, compat::kWmKeyDown, compat::kVkF5, 0x003F0001}, {tree, compat::kWmKeyUp, compat::kVkF5, up}};
  auto got = Delivered(expected.size());
  // Order between windows is not part of the check, so both lists are sorted by the same key
  // first.
  auto key = [](const Received& r) { return std::make_tuple(r.window, r.message, r.lparam); };
  auto sorted = [&](std::vector<Received> v) {
    std::sort(v.begin(), v.end(), [&](const Received& a, const Received& b) { return key(a) < key(b); });
    return v;
  };
  EXPECT_EQ(sorted(got), sorted(expected));

  // A view command alone reaches the views and not the tree.
  received_.clear();
  fake_.ClearRecords();
  // The command number travels unchanged in lparam: 3006 must arrive at each of the four views.
  PostViewCommandToExplorers(3006);
  got = Delivered(4);
  EXPECT_EQ(got.size(), 4u);
  for (const auto& r : got) {
    EXPECT_EQ(r.message, KernelRefreshViewMessage);
    EXPECT_EQ(r.lparam, 3006);
    EXPECT_NE(r.window, tree);
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, BroadcastTest, ::testing::Values(Side::kReal, Side::kFake),
                         [](const auto& info) { return info.param == Side::kReal ? "Real" : "Fake"; });

}  // namespace
