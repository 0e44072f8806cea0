// The order of the folder window's host actions, on a host of the test's own that notes each call and
// can run the loop inside an action, as a box or a dialog of the host does: a second action never
// begins inside the first, a read of a folder left meanwhile is dropped, changes told from any thread
// are read once, and a folder read anew keeps the user's selection.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/tools/shell/window/folder_window_harness.h"

namespace window_test {
namespace {

using shell_window::FolderView;

class NotingHost : public shell_window::FolderHost {
 public:
  explicit NotingHost(TestLoop& loop) : loop_(loop) {}

  std::vector<shell_window::Subfolder> Subfolders(const std::string&) override { return {}; }
  bool Show(const std::string& path, FolderView& view) override {
    Note("Show " + path);
    view.names = {path + " row", path + " other"};
    view.items = {"item " + path, "other " + path};
    view.rows = {{path + " row"}, {path + " other"}};
    for (const std::string& item : view.items) view.selected.push_back(selection.count(item) != 0);
    return true;
  }
  std::vector<compat::MenuItem> MenuOf(const std::string&, const std::vector<std::string>&) override { return {}; }
  bool Invoke(const std::string& path, const std::vector<std::string>&, int command) override {
    Note("Invoke " + path + " " + std::to_string(command));
    return true;
  }
  bool OpenRow(const std::string&, const std::string&) override { return false; }
  bool EnterRows(const std::string&, const std::vector<std::string>&) override { return false; }
  void Select(const std::string& path, const std::vector<std::string>& rows) override {
    selection = std::set<std::string>(rows.begin(), rows.end());
    Note("Select " + path + " " + std::to_string(rows.size()));
  }
  void DeleteRows(const std::string&, const std::vector<std::string>&) override {}
  void ListKey(const std::string&, const std::vector<std::string>&, int, int) override {}
  bool MediaKey(int) override { return false; }
  bool PressButton(int) override { return true; }
  bool PressInnerButton(int) override { return true; }
  bool ChooseMenu(int) override { return true; }
  void About() override {}
  bool DragRows(const std::string&, const std::vector<std::string>&, const std::string&) override { return true; }
  bool ReorderRows(const std::string&, const std::vector<std::string>&, const std::string&) override { return true; }
  void FollowBrowsing(std::function<void(const std::string&)>) override {}
  bool RenameRow(const std::string&, const std::string&, const std::string&) override { return true; }
  bool SortBy(const std::string& path, int index) override {
    Note("SortBy " + path + " " + std::to_string(index));
    return true;
  }
  bool MoveColumn(const std::string&, int, int) override { return true; }
  bool SizeColumn(const std::string&, int, int) override { return true; }
  std::vector<compat::MenuItem> ClickMenu(const std::string&, shell_window::ListClick) override { return {}; }
  bool ChooseClickMenuItem(const std::string&, shell_window::ListClick, int) override { return true; }
  // The view made anew has nothing selected.
  void Reload() override {
    selection.clear();
    calls.push_back("Reload");
  }
  void Watch(std::function<void(bool folders)> told) override { changed = std::move(told); }
  std::vector<std::string> CopyOut(const std::string&, const std::vector<std::string>&) override { return {}; }
  bool DropFiles(const std::string&, const std::string&, const std::vector<std::string>&) override { return true; }

  Lines calls;
  std::set<std::string> selection;  // the items the view has selected
  std::function<void(bool)> changed;
  // Runs inside the next action, with the loop then run as a box runs it.
  std::function<void()> meanwhile;

 private:
  void Note(const std::string& call) {
    calls.push_back(call);
    if (!meanwhile) return;
    const std::function<void()> run = std::move(meanwhile);
    meanwhile = nullptr;
    run();
    loop_.Settle();
    calls.push_back("end of " + call);
  }

  TestLoop& loop_;
};

class ActionOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_.Start("/");
    loop_.Settle();
    host_.calls.clear();
  }
  TestLoop loop_;
  TestFace face_;
  NotingHost host_{loop_};
  shell_window::FolderController controller_{host_, loop_, face_, "Player"};
};

TEST_F(ActionOrder, CommandsAskedWhileAnActionRunsFollowItInTheirOrder) {
  host_.meanwhile = [&] {
    controller_.SortBy(2);
    controller_.SelectionChanged({"item /"});
    EXPECT_TRUE(controller_.Busy());
  };
  controller_.ContextCommand("/", {"item /"}, 7);
  loop_.Settle();
  // Each after the one before has ended, in the order asked; the view read after them.
  EXPECT_EQ(host_.calls, (Lines{"Invoke / 7", "end of Invoke / 7", "SortBy / 2", "Select / 1", "Show /", "Show /",
                                "Show /"}));
  EXPECT_FALSE(controller_.Busy());
}

TEST_F(ActionOrder, AReadOfAFolderLeftMeanwhileIsDropped) {
  const int cleared = face_.cleared;
  const std::size_t views = face_.selections.size();
  host_.meanwhile = [&] { controller_.Browse("/Playlists"); };
  EXPECT_TRUE(controller_.Key(WindowKey::kReload, {}));
  loop_.Settle();
  EXPECT_EQ(host_.calls, (Lines{"Reload", "Show /", "end of Show /", "Show /Playlists"}));
  EXPECT_EQ(controller_.Path(), "/Playlists");
  EXPECT_EQ(face_.title, "Playlists");
  // The list emptied for the other folder shows its rows, never the ones read of the folder left.
  EXPECT_EQ(face_.cleared, cleared + 1);
  EXPECT_EQ(face_.selections.size(), views + 1);
  EXPECT_EQ(face_.rows, (Lines{"/Playlists row", "/Playlists other"}));
  EXPECT_EQ(controller_.Shown().names, face_.rows);
}

TEST_F(ActionOrder, ChangesToldFromAnyThreadAreReadOnceOnTheLoop) {
  // Folders changed: read anew, the tree too, once for all told.
  std::thread teller([&] {
    for (int k = 0; k < 3; ++k) host_.changed(true);
  });
  teller.join();
  loop_.Settle();
  EXPECT_EQ(host_.calls, (Lines{"Reload", "Show /"}));
  EXPECT_EQ(face_.tree_reloads, 1);
  EXPECT_EQ(face_.tree, "/");
  // Only the frame's texts changed: the view is read again, the folders are not.
  host_.calls.clear();
  host_.changed(false);
  host_.changed(false);
  loop_.Settle();
  EXPECT_EQ(host_.calls, (Lines{"Show /"}));
  EXPECT_EQ(face_.tree_reloads, 1);
  // Told while an action runs: read when it has ended.
  host_.calls.clear();
  host_.meanwhile = [&] { host_.changed(true); };
  controller_.SortBy(1);
  loop_.Settle();
  EXPECT_EQ(host_.calls, (Lines{"SortBy / 1", "end of SortBy / 1", "Show /", "Reload", "Show /"}));
  EXPECT_EQ(face_.tree_reloads, 2);
}

// A read of the view made before the view has the user's selection (a refresh it told of just before
// the click) shows the user's selection, not the view's older one.
TEST_F(ActionOrder, TheUsersSelectionIsShownUntilTheViewHasIt) {
  host_.changed(false);
  controller_.SelectionChanged({"other /"});
  face_.selections.clear();
  loop_.Settle();
  EXPECT_EQ(host_.calls, (Lines{"Show /", "Select / 1", "Show /"}));
  EXPECT_EQ(face_.selections, (std::vector<Lines>{{"/ other"}, {"/ other"}}));
  // Given to the view, the view's own selection is shown again.
  host_.selection.clear();
  host_.changed(false);
  loop_.Settle();
  EXPECT_EQ(face_.selections.back(), Lines{});
}

// A click while the view is read: the selection is given to the view and read once that read has
// ended; the read made before the click, shown after that newer one, would take the selection away
// from the list (keys such as F2 then find no row).
TEST_F(ActionOrder, AReadOverTakenByANewerOneIsNotShown) {
  host_.meanwhile = [&] { controller_.SelectionChanged({"other /"}); };
  host_.changed(false);
  face_.selections.clear();
  loop_.Settle();
  EXPECT_EQ(host_.calls, (Lines{"Show /", "end of Show /", "Select / 1", "Show /"}));
  EXPECT_EQ(face_.selections, (std::vector<Lines>{{"/ other"}}));
  EXPECT_EQ(controller_.Shown().selected, (std::vector<bool>{false, true}));
}

TEST_F(ActionOrder, AFolderReadAnewKeepsTheRowsTheUserSelected) {
  controller_.SelectionChanged({"other /"});
  loop_.Settle();
  host_.calls.clear();
  // Told of changed folders, F5 and View > Refresh alike.
  host_.changed(true);
  loop_.Settle();
  EXPECT_EQ(host_.calls, (Lines{"Reload", "Show /", "Select / 1", "Show /"}));
  EXPECT_EQ(controller_.Shown().selected, (std::vector<bool>{false, true}));
  host_.calls.clear();
  EXPECT_TRUE(controller_.Key(WindowKey::kReload, {}));
  loop_.Settle();
  EXPECT_EQ(host_.calls, (Lines{"Reload", "Show /", "Select / 1", "Show /"}));
  // Nothing selected: nothing to select again.
  controller_.SelectionChanged({});
  loop_.Settle();
  host_.calls.clear();
  EXPECT_TRUE(controller_.Key(WindowKey::kReload, {}));
  loop_.Settle();
  EXPECT_EQ(host_.calls, (Lines{"Reload", "Show /"}));
}

}  // namespace
}  // namespace window_test
