// Finding files of the selected skin in folder skins and zipped skins.
#include "manager/web/skins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/manager/web/skin_test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(SkinsTest, FolderSkins) {
  skintest::SkinFixture f;
  f.WriteSkinFile("Default", "images/logo.gif", "GIF");
  std::string out;
  ASSERT_EQ(ReadSkinFile(f.Config(), "images\\logo.gif", out), 1);
  EXPECT_EQ(out, f.SkinsFolder() + "/Default/images/logo.gif");
  // Leading, doubled and "." separators are empty segments.
  ASSERT_EQ(ReadSkinFile(f.Config(), "/images//./logo.gif", out), 1);
  EXPECT_EQ(out, f.SkinsFolder() + "/Default/images/logo.gif");
  // Names are found without regard to case.
  ASSERT_EQ(ReadSkinFile(f.Config(), "IMAGES/Logo.GIF", out), 1);
  EXPECT_EQ(out, f.SkinsFolder() + "/Default/images/logo.gif");
  // A missing file still gives its path; a missing skin counts as a folder skin.
  ASSERT_EQ(ReadSkinFile(f.Config(), "none.css", out), 1);
  EXPECT_EQ(out, f.SkinsFolder() + "/Default/none.css");
  f.Values().Set("Skr_Skin", "Gone");
  ASSERT_EQ(ReadSkinFile(f.Config(), "a.html", out), 1);
  EXPECT_EQ(out, f.SkinsFolder() + "/Gone/a.html");
}

TEST(SkinsTest, PathsThatLeaveTheSkinAreRefused) {
  skintest::SkinFixture f;
  f.WriteSkinFile("Default", "a.html", "a");
  f.WriteSkinFile("Other", "secret.html", "s");
  fs::create_directory_symlink(f.SkinsFolder() + "/Other", f.SkinsFolder() + "/Default/link");
  std::string out;
  for (const std::string& bad : std::vector<std::string>{"../Other/secret.html", "a/../../x", "..", std::string("a\0b", 3),
                                                       "link/secret.html"}) {
    EXPECT_EQ(ReadSkinFile(f.Config(), bad, out), 0) << bad;
  }
  // A stored skin name that is not a plain name reads as Default.
  f.Values().Set("Skr_Skin", "../Other");
  EXPECT_EQ(SelectedSkinName(f.Config()), "Default");
  ASSERT_EQ(ReadSkinFile(f.Config(), "a.html", out), 1);
  EXPECT_EQ(out, f.SkinsFolder() + "/Default/a.html");
}

TEST(SkinsTest, SkinsFolderChoice) {
  skintest::SkinFixture f;
  f.Values().Set("Skr_TestSkinsDir", f.Dir().Path() + "/missing");
  EXPECT_EQ(GetSkinsFolder(f.Config()), f.Dir().Path() + "/skins/");
  fs::create_directories(f.Dir().Path() + "/test");
  f.Values().Set("Skr_TestSkinsDir", f.Dir().Path() + "/test");
  EXPECT_EQ(GetSkinsFolder(f.Config()), f.Dir().Path() + "/test/");
  // No skins folder at all.
  f.Values().Set("Skr_TestSkinsDir", "");
  f.Values().Set("Gen_AppDataDir", f.Dir().Path() + "/nowhere");
  std::string out;
  EXPECT_EQ(ReadSkinFile(f.Config(), "a.html", out), 0);
  EXPECT_EQ(out, "Could not read installation directory from the registry.");
}

TEST(SkinsTest, ZippedSkinsAreExtractedOnceIntoTheCache) {
  skintest::SkinFixture f;
  f.WriteZipSkin("Blue.zsk", {{"index.html", "<p>blue</p>"}, {"css/Site.css", "body{}"}});
  f.Values().Set("Skr_Skin", "Blue.zsk");
  std::string out;
  ASSERT_EQ(ReadSkinFile(f.Config(), "CSS\\site.css", out), 1);
  EXPECT_EQ(out, f.CacheFolder() + "/Blue.zsk/CSS/site.css");
  EXPECT_EQ(webtest::ReadFile(out), "body{}");
  EXPECT_FALSE(fs::exists(out + ".part"));
  // The second request does not open the archive.
  webtest::WriteFile(f.SkinsFolder() + "/Blue.zsk", "not a zip");
  ASSERT_EQ(ReadSkinFile(f.Config(), "CSS/site.css", out), 1);
  EXPECT_EQ(webtest::ReadFile(out), "body{}");
  EXPECT_EQ(ReadSkinFile(f.Config(), "index.html", out), 0);
  EXPECT_EQ(out, "Could not open zipped skin.");
}

TEST(SkinsTest, ZippedSkinFailures) {
  skintest::SkinFixture f;
  f.WriteZipSkin("Blue.zsk", {{"index.html", "x"}});
  f.Values().Set("Skr_Skin", "Blue.zsk");
  std::string out;
  EXPECT_EQ(ReadSkinFile(f.Config(), "missing.css", out), 0);
  EXPECT_EQ(out, "Could not find file in zipped skin.");
  // A cache that cannot be written.
  webtest::WriteFile(f.CacheFolder() + "/Blue.zsk", "a file where the folder should be");
  EXPECT_EQ(ReadSkinFile(f.Config(), "index.html", out), 0);
  EXPECT_EQ(out, "Could not cache file from zipped skin.");
}

TEST(SkinsTest, ConcurrentRequestsNeverSeeAHalfWrittenFile) {
  skintest::SkinFixture f;
  const std::string big(1 << 20, 'z');
  f.WriteZipSkin("Big.zsk", {{"big.css", big}});
  f.Values().Set("Skr_Skin", "Big.zsk");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      std::string out;
      if (ReadSkinFile(f.Config(), "big.css", out) == 1 && webtest::ReadFile(out) == big) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);
}

TEST(SkinsTest, SelectableSkins) {
  skintest::SkinFixture f;
  f.WriteSkinFile("Blue", "index.html", "x");
  f.WriteZipSkin("Red.ZSK", {{"index.html", "x"}});
  webtest::WriteFile(f.SkinsFolder() + "/notes.txt", "x");
  struct Case {
    std::string name;
    bool selectable;
  };
  for (const Case& c : {Case{"Blue", true}, Case{"Red.ZSK", true}, Case{"notes.txt", false}, Case{"Missing", false},
                        Case{"..", false}, Case{".", false}, Case{"", false}, Case{"../skins/Blue", false},
                        Case{"Blue/", false}}) {
    EXPECT_EQ(IsSelectableSkin(f.Config(), c.name), c.selectable) << c.name;
  }
}

}  // namespace
