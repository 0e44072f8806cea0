// Finding files of the selected skin in folder skins and zipped skins.
#include "manager/web/skins.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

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
  // A result of 1 means `out` holds the path on disk; where a later test gets 0 and looks at
  // `out`, it holds an error message. The backslashes of the request come back as slashes. No skin
  // was stored here, so Default is used.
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
  // The link carries no ".." in the request "link/secret.html", so a check of the text alone would
  // let it through. It leads into a sibling skin, and the refusal has to come from where the path
  // really ends.
  fs::create_directory_symlink(f.SkinsFolder() + "/Other", f.SkinsFolder() + "/Default/link");
  std::string out;
  // "a/../../x" goes into a, back to the skin's folder and then one step above it. The string with
  // a zero byte is built with its length 3, because without it the constructor would stop at the
  // zero and test the plain name "a".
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
  // The test folder setting is honoured only when the folder exists; otherwise the skins folder
  // below the data folder is returned. Both results end with a slash, which callers can rely on
  // when they append a name.
  f.Values().Set("Skr_TestSkinsDir", f.Dir().Path() + "/missing");
  EXPECT_EQ(GetSkinsFolder(f.Config()), f.Dir().Path() + "/skins/");
  fs::create_directories(f.Dir().Path() + "/test");
  f.Values().Set("Skr_TestSkinsDir", f.Dir().Path() + "/test");
  EXPECT_EQ(GetSkinsFolder(f.Config()), f.Dir().Path() + "/test/");
  // No skins folder at all.
  f.Values().Set("Skr_TestSkinsDir", "");
  // With the test folder setting empty and the data folder missing, neither choice is left, and
  // ReadSkinFile passes this on as result 0 with a message.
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
  // The archive holds "css/Site.css", so the entry is found without regard to case. The cached
  // file takes the spelling of the request, not that of the archive, hence "/CSS/site.css" below.
  ASSERT_EQ(ReadSkinFile(f.Config(), "CSS\\site.css", out), 1);
  EXPECT_EQ(out, f.CacheFolder() + "/Blue.zsk/CSS/site.css");
  EXPECT_EQ(webtest::ReadFile(out), "body{}");
  // No ".part" file may stay beside a finished one.
  EXPECT_FALSE(fs::exists(out + ".part"));
  // The second request does not open the archive.
  webtest::WriteFile(f.SkinsFolder() + "/Blue.zsk", "not a zip");
  ASSERT_EQ(ReadSkinFile(f.Config(), "CSS/site.css", out), 1);
  EXPECT_EQ(webtest::ReadFile(out), "body{}");
  // index.html was not asked for while the archive was good, so it is not in the cache. This
  // request needs the archive, which is now junk, and fails.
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
  // index.html is in the archive, so the lookup succeeds and only the storing fails. That is why
  // the message differs from the one for a missing entry.
  EXPECT_EQ(ReadSkinFile(f.Config(), "index.html", out), 0);
  EXPECT_EQ(out, "Could not cache file from zipped skin.");
}

// Writes a zipped skin of one entry whose header claims `claimed_size` unpacked bytes for `content`.
void WriteZipWithClaimedSize(const std::string& path, const std::string& name, const std::string& content,
                             uint64_t claimed_size) {
  // compressBound gives the largest packed size to expect, so a single deflate call with Z_FINISH
  // can end the stream. The ASSERT macros return from this helper only; the calling test goes on
  // after a failure here.
  std::string packed(compressBound(static_cast<uLong>(content.size())) + 64, '\0');
  z_stream stream{};
  // Negative window bits ask zlib for a raw deflate stream without its own header and trailer,
  // which is the form a zip entry holds.
  ASSERT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  // The checksum is that of the real unpacked content, so when `claimed_size` differs from the
  // content's length, the size is the only false statement in the entry.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));

  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  zip_fileinfo info{};
  // The last two arguments select raw mode and zip64. In raw mode minizip stores the given bytes
  // as they are and takes size and checksum from the closing call, which is what makes a false
  // size possible.
  ASSERT_EQ(zipOpenNewFileInZip2_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_BEST_COMPRESSION, 1, 1),
            ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(zip, packed.data(), static_cast<unsigned>(packed.size())), ZIP_OK);
  ASSERT_EQ(zipCloseFileInZipRaw64(zip, claimed_size, crc), ZIP_OK);
  zipClose(zip, nullptr);
}

TEST(SkinsTest, ZippedFilesThatUnpackTooLargeAreRefused) {
  skintest::SkinFixture f;
  const std::string small_zeros(200 << 10, '\0');
  std::string noise(3 << 20, '\0');
  uint32_t x = 1;
  // The unsigned state wraps at 32 bits and its top byte is used. From 1 it becomes 2745024,
  // giving byte 0, then 3357800067, giving byte 200. The fixed start makes the same noise in each
  // run, and such bytes hardly shrink when packed.
  for (char& c : noise) c = static_cast<char>((x = x * 214013 + 2531011) >> 24);
  f.WriteZipSkin("Bomb.zsk", {{"small.css", small_zeros}, {"noise.bin", noise}, {"zeros.css", std::string(2 << 20, '\0')}});
  f.Values().Set("Skr_Skin", "Bomb.zsk");
  std::string out;
  // Small files and files that do not pack well are taken out whatever their ratio.
  ASSERT_EQ(ReadSkinFile(f.Config(), "small.css", out), 1);
  EXPECT_EQ(fs::file_size(out), small_zeros.size());
  ASSERT_EQ(ReadSkinFile(f.Config(), "noise.bin", out), 1);
  EXPECT_EQ(fs::file_size(out), noise.size());
  // 2 MiB of zeros pack about 1000 to 1.
  EXPECT_EQ(ReadSkinFile(f.Config(), "zeros.css", out), 0);
  EXPECT_EQ(out, "File in zipped skin is too large.");

  // An entry that claims a small size and unpacks to 8 MiB is read no further than its claim and refused.
  WriteZipWithClaimedSize(f.SkinsFolder() + "/Liar.zsk", "index.html", std::string(8 << 20, 'a'), 1000);
  f.Values().Set("Skr_Skin", "Liar.zsk");
  EXPECT_EQ(ReadSkinFile(f.Config(), "index.html", out), 0);
  EXPECT_EQ(out, "Could not cache file from zipped skin.");
  // Neither the finished name nor the ".part" name may remain. A cut file left under the finished
  // name would be served from the cache by the next request.
  EXPECT_FALSE(fs::exists(f.CacheFolder() + "/Liar.zsk/index.html"));
  EXPECT_FALSE(fs::exists(f.CacheFolder() + "/Liar.zsk/index.html.part"));
  // One that claims more than the cap is refused before anything is written.
  WriteZipWithClaimedSize(f.SkinsFolder() + "/Huge.zsk", "index.html", "x", 100ull << 20);
  f.Values().Set("Skr_Skin", "Huge.zsk");
  // The content is one byte, so only the claim of 100 MiB in the header can cause this refusal.
  EXPECT_EQ(ReadSkinFile(f.Config(), "index.html", out), 0);
  EXPECT_EQ(out, "File in zipped skin is too large.");
}

TEST(SkinsTest, ASkinThatIsALinkIsRefused) {
  skintest::SkinFixture f;
  f.WriteSkinFile("Outside", "index.html", "secret");
  f.WriteZipSkin("Blue.zsk", {{"index.html", "blue"}});
  fs::create_directories(f.Dir().Path() + "/elsewhere");
  // The fixture writes skin files below the skins folder, so the folder is made there and then
  // moved out, leaving only the link "Etc" to lead to it.
  fs::rename(f.SkinsFolder() + "/Outside", f.Dir().Path() + "/elsewhere/Outside");
  fs::create_directory_symlink(f.Dir().Path() + "/elsewhere/Outside", f.SkinsFolder() + "/Etc");
  // This link points to a good archive in the same folder. It is refused all the same, so being a
  // link is enough, wherever it leads.
  fs::create_symlink(f.SkinsFolder() + "/Blue.zsk", f.SkinsFolder() + "/Linked.zsk");
  std::string out;
  for (const char* skin : {"Etc", "Linked.zsk"}) {
    f.Values().Set("Skr_Skin", skin);
    EXPECT_EQ(ReadSkinFile(f.Config(), "index.html", out), 0) << skin;
    EXPECT_EQ(out, "Invalid skin file name.") << skin;
    EXPECT_FALSE(IsSelectableSkin(f.Config(), skin)) << skin;
  }
  EXPECT_TRUE(IsSelectableSkin(f.Config(), "Blue.zsk"));
}

TEST(SkinsTest, ConcurrentRequestsNeverSeeAHalfWrittenFile) {
  skintest::SkinFixture f;
  const std::string big(1 << 20, 'z');
  f.WriteZipSkin("Big.zsk", {{"big.css", big}});
  f.Values().Set("Skr_Skin", "Big.zsk");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // All six threads ask for the same entry while nothing is cached yet, so they compete to extract
  // it. Each has its own `out`, and comparing with the full 1 MiB would reveal a file read too
  // early.
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      std::string out;
      if (ReadSkinFile(f.Config(), "big.css", out) == 1 && webtest::ReadFile(out) == big) ++good;
    });
  }
  // The threads hold references to the locals of this test, so they must be joined before the
  // count is read and before those locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);
}

TEST(SkinsTest, SelectableSkins) {
  skintest::SkinFixture f;
  f.WriteSkinFile("Blue", "index.html", "x");
  // The upper-case suffix checks that zipped skins are recognized without regard to the case of
  // ".zsk".
  f.WriteZipSkin("Red.ZSK", {{"index.html", "x"}});
  webtest::WriteFile(f.SkinsFolder() + "/notes.txt", "x");
  struct Case {
    std::string name;
    bool selectable;
  };
  // notes.txt exists but is neither a folder nor a zipped skin. "../skins/Blue" and "Blue/" both
  // lead to the existing skin Blue and are refused for their form: a name has to be a single plain
  // path segment.
  for (const Case& c : {Case{"Blue", true}, Case{"Red.ZSK", true}, Case{"notes.txt", false}, Case{"Missing", false},
                        Case{"..", false}, Case{".", false}, Case{"", false}, Case{"../skins/Blue", false},
                        Case{"Blue/", false}}) {
    EXPECT_EQ(IsSelectableSkin(f.Config(), c.name), c.selectable) << c.name;
  }
}

}  // namespace
