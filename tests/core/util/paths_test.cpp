/*
 * Checks the path and text helpers, then the working folder functions on real directories. The
 * folder tests share a fixture that redirects both the cache folder and the settings store into a
 * fresh temporary tree, so a test can steer GetTempFolder through Gen_TempPath and see what it
 * stores back. They cover which stored folders are accepted, when the default replaces them, and
 * what MakeCleanTempFolder and DeleteDirectoryTree may remove. Links and a folder chosen by the
 * user get the closest attention, because a mistake there deletes data outside the working folder.
 */
#include "core/util/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "core/util/settings.h"

namespace fs = std::filesystem;

namespace {

TEST(Paths, SanitizePath) {
  // Backslashes become '/', and runs of separators shrink to one except for a leading pair, which
  // is kept for server paths. In these cases a colon survives only among the first two characters:
  // "C:/" keeps it, "x:y" further along loses it, and ":a:b" becomes ":ab".
  const std::pair<const char*, const char*> cases[] = {
      {"C:/Music//A<B>:C?.mp3", "C:/Music/ABC.mp3"},
      {"C:\\Music\\\\A|B*\"C\".mp3", "C:/Music/ABC.mp3"},
      {"/home/u///music/x:y", "/home/u/music/xy"},
      {"//server//share///a:b", "//server/share/ab"},
      {"\\\\srv\\c:\\x", "//srv/c/x"},
      {":a:b", ":ab"},
      {"é::x", "é:x"},  // two characters, not two bytes
      {"a", "a"},
      {"a/../b", "a/../b"},  // ".." is kept; device names go through SafePathPart
      {"", ""},
      {"?", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitizePath(in), out) << in;
}

TEST(Paths, TextHelpers) {
  EXPECT_EQ(StripPathSeparators("AC/DC\\Live"), "ACDCLive");
  EXPECT_EQ(StripTrailingDots("Vol. 2..."), "Vol. 2");
  EXPECT_EQ(StripTrailingDots("."), ".");
  // Text made of dots alone keeps one, so a non-empty name never becomes empty here.
  EXPECT_EQ(StripTrailingDots("..."), ".");
  EXPECT_EQ(StripTrailingDots(""), "");
  // Exactly one separator is removed, so a doubled one leaves a single '/' behind.
  EXPECT_EQ(RemoveTrailingBackslash("/a/b//"), "/a/b/");
  EXPECT_EQ(RemoveTrailingBackslash(""), "");
  const std::pair<const char*, int> digits[] = {{"", 0}, {"12a", 0}, {"0042", 1}, {" 1", 0}, {"9", 1}};
  for (const auto& [t, r] : digits) EXPECT_EQ(IsAllDigits(t), r) << t;
  // The cast gives the null pointer a definite type. Null counts as not being digits, just like
  // empty text.
  EXPECT_EQ(IsAllDigits(static_cast<const char*>(nullptr)), 0);

  std::vector<std::string> out = {"stale"};
  // The output vector is replaced, not extended, and empty pieces are dropped: ";a;;b;" gives two
  // tokens and "stale" is gone.
  EXPECT_EQ(SplitTokens(";a;;b;", ";", out), 2);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitTokens("", ";", out), 0);
  EXPECT_TRUE(out.empty());
  // Multibyte delimiters and pieces are never split: "é" (C3 A9) must not match a delimiter "©" (C2 A9).
  EXPECT_EQ(SplitTokens("aé©b,c", "©,", out), 3);
  EXPECT_EQ(out, (std::vector<std::string>{"aé", "b", "c"}));

  // Separators are removed first, and only then is the result compared with "." and "..": "/.."
  // becomes ".." and so "_", while "../.." becomes "....", an ordinary name that stays.
  const std::pair<const char*, const char*> parts[] = {
      {"..", "_"}, {".", "_"}, {"../..", "...."}, {"/..", "_"}, {"a/b", "ab"}, {"Vol. 2", "Vol. 2"}, {"", ""}};
  for (const auto& [in, out2] : parts) EXPECT_EQ(SafePathPart(in), out2) << in;
}

// Gives each test its own cache folder and settings store under one temporary directory, and
// restores the environment afterwards.
class FolderTest : public ::testing::Test {
 protected:
  FolderTest() {
    std::string tmpl = (fs::temp_directory_path() / "paths-test-XXXXXX").string();
    temp_ = ::mkdtemp(tmpl.data());
    fs::create_directories(temp_ / "cache");
    fs::create_directories(temp_ / "settings");
    // Read before the override below, which would destroy the old value.
    saved_cache_ = Env("XDG_CACHE_HOME");
    ::setenv("XDG_CACHE_HOME", (temp_ / "cache").c_str(), 1);
    store_ = std::make_shared<compat::FileSettingsStore>(temp_ / "settings");
    scoped_.emplace(store_);
    // The edition has to be chosen before the key is created, because RegistryRoot depends on it.
    theEdition.InitFromPath("quodok");
    // Writes to a missing key do nothing, so without this no test could store a Gen_TempPath.
    store_->CreateKey(theEdition.RegistryRoot);
  }
  ~FolderTest() override {
    if (saved_cache_) ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    // Tests may leave folders without owner permissions, which would stop the removal. The error
    // code overloads keep a destructor from throwing.
    fs::permissions(temp_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(temp_, ec);
  }
  // An unset variable gives nullopt, distinct from one set to empty text, so the destructor knows
  // whether to restore or unset it.
  static std::optional<std::string> Env(const char* n) {
    const char* v = std::getenv(n);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
  // Gives an empty string when nothing is stored, since the reader leaves its argument untouched
  // then.
  std::string StoredTempPath() {
    std::string v;
    ReadRegistryString("Gen_TempPath", v);
    return v;
  }

  fs::path temp_;
  std::optional<std::string> saved_cache_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::optional<compat::ScopedSettingsStore> scoped_;
};

TEST_F(FolderTest, CreateDirectoryTreeMakesEveryParent) {
  const fs::path base = temp_ / "t";
  CreateDirectoryTree((base / "a" / "b" / "c").string());
  EXPECT_TRUE(fs::is_directory(base / "a" / "b" / "c"));
  // The double separator collapses and the angle brackets are dropped, so the folder made is x/yz.
  CreateDirectoryTree((base / "x//y<z>").string() + "/");
  EXPECT_TRUE(fs::is_directory(base / "x" / "yz"));
  CreateDirectoryTree((base / "a" / "b" / "c").string());  // exists: nothing happens
  CreateDirectoryTree("");
}

TEST_F(FolderTest, DefaultWorkingFolderIsPrivateAndStored) {
  const std::string expected = (temp_ / "cache").string() + "/$Quorvix Explorer$/";
  EXPECT_EQ(GetTempFolder(), expected);
  EXPECT_EQ(StoredTempPath(), expected);
  struct stat st {};
  // lstat looks at the entry itself, so a link to a private folder would not pass. The mask 07777
  // also rules out set-id and sticky bits.
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(GetTempFolder("tx2device"), expected + "tx2device/");
  EXPECT_TRUE(fs::is_directory(expected + "tx2device"));
  EXPECT_EQ(GetTempFolder("/reports"), expected + "reports/");  // a doubled '/' is collapsed

  // A stored folder that no longer exists, "/", the home folder or a file are replaced by the default.
  const char* home = std::getenv("HOME");
  Touch(temp_ / "file");
  // The bad value is written afresh in each round because the previous call replaced it with the
  // default.
  for (std::string bad : {std::string("/nonexistent/ferrow"), std::string("/"), std::string("//"),
                          std::string(home ? home : "/"), (temp_ / "file").string()}) {
    WriteRegistryString("Gen_TempPath", bad);
    EXPECT_EQ(GetTempFolder("stageq"), expected + "stageq/") << bad;
    EXPECT_EQ(StoredTempPath(), expected) << bad;
  }
}

TEST_F(FolderTest, ChosenFolderOfAnotherUserIsNotUsed) {
  if (::getuid() != 0) GTEST_SKIP() << "needs to give a folder away";
  const fs::path theirs = temp_ / "theirs";
  fs::create_directories(theirs);
  // The folder exists and is a directory, so its foreign owner is the one thing that can make the
  // choice unusable. Giving it away needs root, hence the skip above.
  ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
  WriteRegistryString("Gen_TempPath", theirs.string());
  const std::string expected = (temp_ / "cache").string() + "/$Quorvix Explorer$/";
  EXPECT_EQ(GetTempFolder(), expected);
  EXPECT_EQ(StoredTempPath(), expected);
}

TEST_F(FolderTest, ChosenWorkingFolderIsUsedAndNeverEmptiedItself) {
  const fs::path chosen = temp_ / "mine";
  fs::create_directories(chosen);
  Touch(chosen / "keep.txt");
  WriteRegistryString("Gen_TempPath", chosen.string());
  EXPECT_EQ(GetTempFolder(), chosen.string() + "/");
  // For a chosen folder, a clean without a subfolder name returns the root and removes nothing,
  // because the user's own files may be in it.
  EXPECT_EQ(MakeCleanTempFolder(), chosen.string() + "/");
  EXPECT_TRUE(fs::exists(chosen / "keep.txt"));
  Touch(chosen / "keep.txt");
  fs::create_directories(chosen / "tx2pc" / "deep");
  Touch(chosen / "tx2pc" / "deep" / "old");
  EXPECT_EQ(MakeCleanTempFolder("tx2pc"), chosen.string() + "/tx2pc/");
  // The subfolder is emptied at every depth but itself remains.
  EXPECT_TRUE(fs::is_empty(chosen / "tx2pc"));
  EXPECT_TRUE(fs::exists(chosen / "keep.txt"));
  // A subfolder name that climbs out is never emptied.
  EXPECT_EQ(MakeCleanTempFolder(".."), chosen.string() + "/../");
  // The returned path leads to the parent of the chosen folder. Emptying it would have taken this
  // file along with the settings.
  EXPECT_TRUE(fs::exists(chosen / "keep.txt"));
  // An accepted choice stays stored as it was written, without the trailing '/' the functions add.
  EXPECT_EQ(StoredTempPath(), chosen.string());
}

// The folders are made through SanitizePath (':' goes): what the functions return is the folder that
// was made, for a chosen root and for the default one alike.
TEST_F(FolderTest, WorkingFoldersWithColonsAreTheFoldersMade) {
  // The cleaned form is "workin", which does not exist yet, so the first half of the test has to
  // end up in the default folder.
  const fs::path chosen = temp_ / "work:in";
  fs::create_directories(chosen);
  WriteRegistryString("Gen_TempPath", chosen.string());
  // Both calls run before the loop body. The first replaces the stored choice, so the second
  // already starts from the default.
  for (const std::string& folder : {GetTempFolder("rushcast"), MakeCleanTempFolder("rushcast")}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(folder.find(':'), std::string::npos) << folder;
  }
  // Its cleaned form is no folder: the default took its place.
  EXPECT_EQ(StoredTempPath(), (temp_ / "cache").string() + "/$Quorvix Explorer$/");
  // The cleaned form of the chosen root exists: it is the root.
  fs::create_directories(temp_ / "workin");
  // Stored again because the first half overwrote the choice with the default.
  WriteRegistryString("Gen_TempPath", chosen.string());
  EXPECT_EQ(MakeCleanTempFolder("rushcast"), (temp_ / "workin").string() + "/rushcast/");
  EXPECT_TRUE(fs::is_directory(temp_ / "workin" / "rushcast"));

  // A cache folder with ':' in its path: the default folder returned is the one made.
  WriteRegistryString("Gen_TempPath", "");
  // The empty stored value makes the next call work out the default again. "ca:che" is cleaned to
  // "cache", which the fixture already made, so the expected root is the usual one.
  fs::create_directories(temp_ / "ca:che");
  ::setenv("XDG_CACHE_HOME", (temp_ / "ca:che").c_str(), 1);
  const std::string root = GetTempFolder();
  EXPECT_EQ(root, (temp_ / "cache").string() + "/$Quorvix Explorer$/");
  for (const std::string& folder : {root, GetTempFolder("tx2pc"), MakeCleanTempFolder("flumera")}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
}

TEST_F(FolderTest, DefaultWorkingFolderIsEmptiedByMakeClean) {
  const std::string root = GetTempFolder();
  Touch(root + "old");
  fs::create_directories(root + "flumera");
  Touch(root + "flumera/list.m3u");
  EXPECT_EQ(MakeCleanTempFolder("flumera"), root + "flumera/");
  EXPECT_TRUE(fs::is_empty(root + "flumera"));
  EXPECT_TRUE(fs::exists(root + "old"));
  // Without a subfolder name the whole default root is emptied, unlike a chosen root. The check
  // before shows that cleaning one subfolder leaves its neighbours alone.
  EXPECT_EQ(MakeCleanTempFolder(), root);
  EXPECT_TRUE(fs::is_empty(root));
  struct stat st {};
  ASSERT_EQ(::lstat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Links planted in the tree are removed as links; what they point to survives.
TEST_F(FolderTest, SymbolicLinksAreNeverFollowed) {
  const fs::path outside = temp_ / "outside";
  fs::create_directories(outside / "sub");
  Touch(outside / "precious");
  Touch(outside / "sub" / "precious");

  const std::string root = GetTempFolder();
  // One link to a folder sits a level deeper and one link to a file sits at the top, so both the
  // recursion and the plain removal meet a link.
  fs::create_directories(root + "tx2device/inner");
  fs::create_directory_symlink(outside, root + "tx2device/inner/dirlink");
  fs::create_symlink(outside / "precious", root + "tx2device/filelink");
  EXPECT_EQ(MakeCleanTempFolder("tx2device"), root + "tx2device/");
  EXPECT_TRUE(fs::is_empty(root + "tx2device"));
  EXPECT_TRUE(fs::exists(outside / "precious"));
  EXPECT_TRUE(fs::exists(outside / "sub" / "precious"));

  // The subfolder itself replaced by a link: the link goes, a real folder takes its place.
  fs::remove(root + "tx2device");
  fs::create_directory_symlink(outside, root + "tx2device");
  MakeCleanTempFolder("tx2device");
  // is_directory alone follows links and would accept the planted one, so the link check is needed
  // as well.
  EXPECT_FALSE(fs::is_symlink(root + "tx2device"));
  EXPECT_TRUE(fs::is_directory(root + "tx2device"));
  EXPECT_TRUE(fs::exists(outside / "sub" / "precious"));

  // The default working folder replaced by a link.
  fs::remove_all(root);
  // The trailing '/' has to go: with it the path would name what is behind the link, not the link
  // itself. The same holds for the is_symlink check below.
  fs::create_directory_symlink(outside, RemoveTrailingBackslash(root));
  EXPECT_EQ(MakeCleanTempFolder(), root);
  EXPECT_FALSE(fs::is_symlink(RemoveTrailingBackslash(root)));
  EXPECT_TRUE(fs::exists(outside / "precious"));

  // DeleteDirectoryTree of a link alone.
  fs::create_directory_symlink(outside, temp_ / "alias");
  DeleteDirectoryTree((temp_ / "alias").string());
  // symlink_status does not follow the link. A plain exists would also report a dangling link as
  // gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp_ / "alias")));
  EXPECT_TRUE(fs::exists(outside / "sub" / "precious"));
}

TEST_F(FolderTest, DeleteDirectoryTreeOpensUpReadOnlyFolders) {
  const fs::path tree = temp_ / "tree";
  fs::create_directories(tree / "a" / "b");
  Touch(tree / "a" / "b" / "f");
  Touch(tree / "a" / "g");
  // The inner folder is changed first, because once "a" loses its execute bit an ordinary user can
  // no longer reach "b".
  fs::permissions(tree / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(tree / "a", fs::perms::owner_read);
  DeleteDirectoryTree(tree.string() + "/");
  EXPECT_FALSE(fs::exists(tree));
  DeleteDirectoryTree((temp_ / "missing").string());  // nothing to do
  Touch(temp_ / "plain");
  DeleteDirectoryTree((temp_ / "plain").string());  // not a folder: left alone
  EXPECT_TRUE(fs::exists(temp_ / "plain"));
}

TEST_F(FolderTest, SharedProgramFolder) {
  std::string folder = GetSharedProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  ASSERT_EQ(store_->CreateKey(theEdition.SharedRegistryRoot), 0);
  // The unnamed value of the shared key takes precedence over the fallback checked above, and the
  // missing trailing '/' is added.
  ASSERT_EQ(store_->Write(theEdition.SharedRegistryRoot, "", compat::SettingValue::MakeText("/opt/tollwick")), 0);
  EXPECT_EQ(GetSharedProgramFolder(), "/opt/tollwick/");
}

}  // namespace
