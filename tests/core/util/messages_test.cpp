/*
 * Checks refresh broadcasts to Explorer windows, message boxes and their owner, shell opening,
 * message pumping, link resolution and library loading. The broadcast tests run once against a
 * real window system and once against a fake; Delivered hides the difference by pumping the loop
 * on one side and reading recorded posts on the other. The message box tests install a fake window
 * system and scripted UI services for the life of the fixture, then read back what was asked of
 * them. The message owner outlives a single test, so that fixture clears it both before and after
 * each one.
 */
#include "core/util/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>
#include <map>
#include <mutex>
#include <thread>

#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/util/edition.h"
#include "tests/compat/isolation.h"

namespace fs = std::filesystem;
using compat::Hwnd;

namespace {

enum class Side { kReal, kFake };

// One message as a window got it or as it was posted. The defaulted equality lets EXPECT_EQ
// compare whole vectors, wparam included.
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
    // The functions under test take no window system argument, so this override is what points
    // them at the same system that Make uses.
    scoped_.emplace(*system_);
    // Classes are registered before Make creates windows of them. The last two names are near
    // misses of the frame and view classes and must not be matched.
    for (const char* cls : {kExplorerFrameClass, kExplorerFrameClass2, kNamespaceViewClass, kFolderTreeClass,
                            "ShellTabWindowClass", "#32770", "CabinetWClassX", "Tollwick NameSpace Extension_NSClassX"}) {
      system_->RegisterClass(cls, {});
    }
  }
  void TearDown() override {
    // The override ends first because it refers to the window system that owned_ destroys on the
    // next line.
    scoped_.reset();
    owned_.reset();
  }

  // The handler records just the refresh command and the two key messages. Other traffic a real
  // window receives, such as creation messages, would otherwise upset the exact comparisons.
  Hwnd Make(const char* cls, Hwnd parent) {
    return system_->CreateWindow(cls, parent, [this](Hwnd w, std::uint32_t m, std::uint32_t wp, std::int32_t lp) {
      if (m == KernelRefreshViewMessage || m == compat::kWmKeyDown || m == compat::kWmKeyUp) {
        std::lock_guard<std::mutex> g(mutex_);
        received_.push_back({w, m, wp, lp});
      }
      return 0;
    });
  }

  // What the windows received (real side: through the loop) or what was posted (fake side).
  std::vector<Received> Delivered(size_t expected) {
    // The fake's record of posts is enough here, so nothing is pumped and the expected count is
    // not used.
    if (GetParam() == Side::kFake) {
      std::vector<Received> posted;
      for (const auto& r : fake_.Records()) {
        if (r.kind == compat::FakeWindowSystem::Kind::kPosted) posted.push_back({r.window, r.message, r.wparam, r.lparam});
      }
      return posted;
    }
    // The deadline turns a lost message into a failed comparison instead of an endless loop.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      system_->PumpMessages();
      // Locked only after PumpMessages has returned: the handlers take the same mutex, which is
      // not recursive, so pumping under the lock could deadlock.
      std::lock_guard<std::mutex> g(mutex_);
      if (received_.size() >= expected || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Give stray messages a moment to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above stops once the expected count is reached. Without this second pump a
    // duplicate or misdirected message would go unnoticed.
    system_->PumpMessages();
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
  }

  compat_test::ScopedPrefix prefix_{"rb"};
  compat::FakeWindowSystem fake_;
  // Set on the real side only. system_ borrows either this object or fake_ and owns nothing.
  std::unique_ptr<compat::WindowSystem> owned_;
  compat::WindowSystem* system_ = nullptr;
  // Optional, because the system it refers to is chosen in SetUp and the override must end before
  // owned_ does.
  std::optional<compat::ScopedWindowSystem> scoped_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

// The window has the right view class but no frame above it, so class alone must not be enough.
// Delivered(0) leaves its loop after one pump and relies on the grace period to catch strays.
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
  // A view inside another view must get its own command, so the search has to continue below a
  // match.
  Hwnd nested = Make(kNamespaceViewClass, view2);
  Hwnd tree = Make(kFolderTreeClass, tab);
  Make("Tollwick NameSpace Extension_NSClassX", tab);
  Hwnd frame2 = Make(kExplorerFrameClass2, compat::kNoWindow);
  // This view hangs directly under the frame, without a tab between them, so the depth of a view
  // must not matter.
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
  // This is the key-down value 0x003F0001 with the top two bits (0xC0000000) added. That makes it
  // negative as a signed lparam, hence the cast from unsigned.
  const std::int32_t up = static_cast<std::int32_t>(0xC03F0001u);
  // Four views with one command each and one tree with a key-down and key-up pair make six
  // messages. The windows under the dialog and the look-alike frame must add none. The literal
  // 8112 also pins the value of KernelRefreshViewMessage.
  std::vector<Received> expected = {
      {view1, 8112, 0, 3090}, {view2, 8112, 0, 3090}, {nested, 8112, 0, 3090}, {view3, 8112, 0, 3090},
      {tree, compat::kWmKeyDown, compat::kVkF5, 0x003F0001}, {tree, compat::kWmKeyUp, compat::kVkF5, up}};
  auto got = Delivered(expected.size());
  // Both lists are sorted by this key, so the order of delivery is not checked. wparam is left out
  // of the key but still compared by Received's equality.
  auto key = [](const Received& r) { return std::make_tuple(r.window, r.message, r.lparam); };
  auto sorted = [&](std::vector<Received> v) {
    std::sort(v.begin(), v.end(), [&](const Received& a, const Received& b) { return key(a) < key(b); });
    return v;
  };
  EXPECT_EQ(sorted(got), sorted(expected));

  // A view command alone reaches the views and not the tree.
  received_.clear();
  // Both stores are emptied, since the test does not ask which side it runs on. Leftovers from the
  // first broadcast would break the count of four below.
  fake_.ClearRecords();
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

// Members are built before the constructor body runs, so both overrides are in place by the time
// the owner is first set.
class MessagesTest : public ::testing::Test {
 protected:
  MessagesTest() {
    theEdition.InitFromPath("pemdok");
    SetMessageOwner(compat::kNoWindow);
  }
  // The body runs before the members are destroyed, so the owner is dropped while the fake window
  // system still exists and no handle reaches the next test.
  ~MessagesTest() override { SetMessageOwner(compat::kNoWindow); }
  compat::FakeWindowSystem fake_;
  compat::ScopedWindowSystem scopedWindows_{fake_};
  // The test keeps its own pointer to queue answers and read the recorded calls while the override
  // is active.
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scopedUi_{ui_};
};

TEST_F(MessagesTest, BoxesCarryTheCaptionAndALiveOwner) {
  fake_.RegisterClass("Owner", {});
  Hwnd owner = fake_.CreateWindow("Owner", compat::kNoWindow);
  SetMessageOwner(owner);
  // A single answer is queued. The first box uses it up, and the second falls back to its default
  // button.
  ui_->QueueAnswer(compat::kIdNo);
  EXPECT_EQ(ShowMessage("Delete it?", compat::kMbYesNo | compat::kMbIconQuestion), compat::kIdNo);
  EXPECT_EQ(ShowMessage("Done.", compat::kMbOk), compat::kIdOk);  // the default button
  EXPECT_EQ(GetMessageOwnerWnd(), owner);

  // The owner window goes: the topmost box does not look, the plain box forgets the owner.
  fake_.DestroyWindow(owner);
  // This box still carries the destroyed handle, which is why boxes[2] expects the old owner. The
  // plain box after it notices the dead window and clears the stored owner, so boxes[3] and
  // boxes[4] have none.
  ShowMessageTopmost("Top", compat::kMbIconInformation);
  ShowMessage("Unowned", compat::kMbOk);
  ShowMessageTopmost("Top again", compat::kMbOk);
  auto boxes = ui_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 5u);
  for (const auto& b : boxes) EXPECT_EQ(b.caption, "Pemmet Explorer");
  EXPECT_EQ(boxes[0].text, "Delete it?");
  EXPECT_EQ(boxes[0].flags, compat::kMbYesNo | compat::kMbIconQuestion);
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[2].owner, owner);
  // The topmost variant adds its own flag to those the caller passed.
  EXPECT_EQ(boxes[2].flags, compat::kMbIconInformation | compat::kMbTopmost);
  EXPECT_EQ(boxes[3].owner, compat::kNoWindow);
  EXPECT_EQ(boxes[4].owner, compat::kNoWindow);
  EXPECT_EQ(GetMessageOwnerWnd(), compat::kNoWindow);
}

TEST_F(MessagesTest, GetMessageOwnerDropsAStaleOwner) {
  fake_.RegisterClass("Owner", {});
  Hwnd owner = fake_.CreateWindow("Owner", compat::kNoWindow);
  SetMessageOwner(owner);
  EXPECT_EQ(GetMessageOwnerWnd(), owner);
  fake_.DestroyWindow(owner);
  EXPECT_EQ(GetMessageOwnerWnd(), compat::kNoWindow);
  // A topmost box does not check its owner, so an empty owner here proves that the getter cleared
  // the stored handle and did not merely return none.
  ShowMessageTopmost("x", 0);
  EXPECT_EQ(ui_->MessageBoxes().back().owner, compat::kNoWindow);
}

TEST_F(MessagesTest, ShellOpenGoesToTheUiServices) {
  EXPECT_TRUE(ShellOpen("/usr/bin/tool", "\"a b\" c"));
  ui_->SetShellOpenResult(false);
  EXPECT_FALSE(ShellOpen("/missing", ""));
  ShellOpenDocument("http://127.0.0.1:8048/");
  // The failed open is recorded too, which makes three calls. Arguments travel in the caption
  // field with their quotes intact.
  auto calls = ui_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, compat::ScriptedUiServices::Kind::kShellOpen);
  EXPECT_EQ(calls[0].text, "/usr/bin/tool");
  EXPECT_EQ(calls[0].caption, "\"a b\" c");
  EXPECT_EQ(calls[2].text, "http://127.0.0.1:8048/");
  EXPECT_EQ(calls[2].caption, "");
}

TEST_F(MessagesTest, PumpMessagesRunsWhatIsWaiting) {
  int handled = 0;
  fake_.RegisterClass("Busy", [&](Hwnd, std::uint32_t m, std::uint32_t, std::int32_t) {
    handled += m == compat::kWmUser;
    return 0;
  });
  Hwnd w = fake_.CreateWindow("Busy", compat::kNoWindow);
  fake_.PostMessage(w, compat::kWmUser, 0, 0);
  fake_.PostMessage(w, compat::kWmUser, 0, 0);
  // One call has to drain the queue: both messages were posted beforehand, and the handler adds 1
  // for each kWmUser message only.
  PumpMessages();
  EXPECT_EQ(handled, 2);
}

TEST(ResolveShortcut, FollowsLinksOnly) {
  std::string tmpl = (fs::temp_directory_path() / "shortcut-XXXXXX").string();
  // mkdtemp rewrites the template in place, so it needs a mutable string. The canonical form
  // matters because the temporary folder may itself lie behind a link, and the resolved paths
  // would then differ from the expected ones.
  fs::path dir = fs::canonical(::mkdtemp(tmpl.data()));
  { std::ofstream(dir / "target.mp3") << "x"; }
  fs::create_symlink(dir / "target.mp3", dir / "one");
  fs::create_symlink("one", dir / "two");  // relative, through another link
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_EQ(ResolveShortcut((dir / "one").string()), (dir / "target.mp3").string());
  // The chain is two, one, target.mp3. The relative "one" has to be resolved against the link's
  // own folder, not the working directory.
  EXPECT_EQ(ResolveShortcut((dir / "two").string()), (dir / "target.mp3").string());
  EXPECT_EQ(ResolveShortcut((dir / "target.mp3").string()), "");
  EXPECT_EQ(ResolveShortcut((dir / "dangling").string()), "");
  EXPECT_EQ(ResolveShortcut((dir / "missing").string()), "");
  EXPECT_EQ(ResolveShortcut(""), "");
  fs::remove_all(dir);
}

TEST(AutoLibrary, HoldsAndReleasesAModule) {
  AutoLibrary lib;
  EXPECT_FALSE(lib.Load("/nonexistent/libnothing.so"));
  // After a failed load the object is empty, and a symbol lookup on it gives null.
  EXPECT_EQ(lib.Symbol("cos"), nullptr);
  ASSERT_TRUE(lib.Load("libm.so.6"));
  EXPECT_NE(lib.Symbol("cos"), nullptr);
  AutoLibrary moved = std::move(lib);
  // The source must give up its handle in the move, or both objects would release the same module.
  EXPECT_EQ(lib.Handle(), nullptr);
  EXPECT_NE(moved.Symbol("cos"), nullptr);
}

}  // namespace
