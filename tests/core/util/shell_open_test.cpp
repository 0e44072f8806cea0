/*
 * Checks that ShellOpen and ShellOpenDocument pass their text to the current UI services, and that
 * ResolveShortcut follows symbolic links to an existing target. The first test installs a scripted
 * service and reads back its recorded calls. The second builds its links in a fresh temporary
 * folder.
 */
#include "core/util/shell_open.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "compat/ui/ui_services.h"

namespace fs = std::filesystem;

namespace {

TEST(ShellOpen, GoesToTheUiServices) {
  auto ui = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scopedUi(ui);
  EXPECT_TRUE(ShellOpen("/usr/bin/tool", "\"a b\" c"));
  ui->SetShellOpenResult(false);
  EXPECT_FALSE(ShellOpen("/missing", ""));
  ShellOpenDocument("http://127.0.0.1:8048/");
  auto calls = ui->Calls();
  // The refused open is recorded too. Stopping on any other count keeps the indexing below in
  // range.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, compat::ScriptedUiServices::Kind::kShellOpen);
  EXPECT_EQ(calls[0].text, "/usr/bin/tool");
  EXPECT_EQ(calls[0].caption, "\"a b\" c");
  EXPECT_EQ(calls[2].text, "http://127.0.0.1:8048/");
  EXPECT_EQ(calls[2].caption, "");
}

TEST(ResolveShortcut, FollowsLinksOnly) {
  std::string tmpl = (fs::temp_directory_path() / "shortcut-XXXXXX").string();
  // mkdtemp fills in the X's in place. The folder is made canonical so that the expected paths
  // still match if the temporary path itself contains a link.
  fs::path dir = fs::canonical(::mkdtemp(tmpl.data()));
  { std::ofstream(dir / "target.mp3") << "x"; }
  fs::create_symlink(dir / "target.mp3", dir / "one");
  fs::create_symlink("one", dir / "two");  // relative, through another link
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_EQ(ResolveShortcut((dir / "one").string()), (dir / "target.mp3").string());
  EXPECT_EQ(ResolveShortcut((dir / "two").string()), (dir / "target.mp3").string());
  EXPECT_EQ(ResolveShortcut((dir / "target.mp3").string()), "");
  EXPECT_EQ(ResolveShortcut((dir / "dangling").string()), "");
  EXPECT_EQ(ResolveShortcut((dir / "missing").string()), "");
  EXPECT_EQ(ResolveShortcut(""), "");
  fs::remove_all(dir);
}

}  // namespace
