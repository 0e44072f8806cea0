/*
 * Checks the list files that carry paths between launches: a writer puts the paths, one per line,
 * into a file with a fixed name, and TakeSendToLists turns that file back into paths and deletes
 * it. Hand-off lists each get a subfolder of their own, while the staging queue is one file that
 * grows with each append. Whether a path counts as a list depends on its name and its place below
 * the temp folders, so the tests write, then take, then look at what is left on disk. Taking is
 * one-time, so a second take of the same list must report it as unreadable.
 */
#include "explorer/common/list_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core/util/paths.h"
#include "explorer/transfer/send_to.h"
#include "tests/explorer/explorer_world.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;
using Lines = std::vector<std::string>;

class ListFilesTest : public ::testing::Test {
 protected:
  fs::path HandOff() const { return GetTempFolder(kHandOffFolderName); }
  fs::path Staging() const { return GetTempFolder(kStagingFolderName); }
  // Counts direct children only. The iterator throws for a missing folder, so an expected count of
  // 0 also demands that the folder itself still exists.
  size_t Entries(const fs::path& folder) const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
  }

  World world_;
};

TEST_F(ListFilesTest, AudioListRoundTripsWithCrLfLines) {
  // None of these paths is created on disk, so the round trip must not depend on the entries
  // existing.
  const Lines paths = {"/music/A B/01 - Intro.mp3", "/music/Ünïcode/ß.flac", "/music/folder", "/m/\"quoted\".mp3"};
  const ListWriteResult written = WriteAudioList(paths);
  ASSERT_TRUE(written.Ok());
  EXPECT_EQ(fs::path(written.path).filename(), "_txman.dat");
  // parent_path of a path that ends in a separator drops only that separator. /t/h/s/_txman.dat
  // goes up twice to /t/h, and /t/h/ also gives /t/h.
  EXPECT_EQ(fs::path(written.path).parent_path().parent_path(), HandOff().parent_path());
  EXPECT_EQ(World::Read(written.path),
            "/music/A B/01 - Intro.mp3\r\n/music/Ünïcode/ß.flac\r\n/music/folder\r\n/m/\"quoted\".mp3\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(written.path.c_str(), &st), 0);
  // The mask removes the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ListFileKind(written.path), ListKind::kAudio);

  const SendToPaths taken = TakeSendToLists({written.path});
  EXPECT_EQ(taken.Paths, paths);
  EXPECT_FALSE(taken.DataMode);
  EXPECT_FALSE(taken.ListUnreadable);
  EXPECT_FALSE(fs::exists(fs::path(written.path).parent_path()));  // the hand-off folder went with it
  EXPECT_EQ(Entries(HandOff()), 0u);
}

TEST_F(ListFilesTest, DataListCarriesTheFolderWordUnsigned) {
  const ListWriteResult written = WriteDataList(0xFFFFFFFFu, {"/docs/a.pdf", "/docs/sub"});
  ASSERT_TRUE(written.Ok());
  // The word is written unsigned. As -1 it would be lost on the way back, because ParseFolderWord
  // turns "-1" into 0.
  EXPECT_EQ(World::Read(written.path), "4294967295\r\n/docs/a.pdf\r\n/docs/sub\r\n");
  const SendToPaths taken = TakeSendToLists({written.path});
  EXPECT_TRUE(taken.DataMode);
  EXPECT_EQ(taken.TargetFolderWord, 0xFFFFFFFFu);
  EXPECT_EQ(taken.Paths, (Lines{"/docs/a.pdf", "/docs/sub"}));
}

TEST_F(ListFilesTest, AHandOffNeverReplacesAListThatWasNotRead) {
  const ListWriteResult first = WriteAudioList({"/a.mp3"});
  // Written while the first list is still waiting. The file name is fixed, so only a separate
  // subfolder keeps the two apart; taking them in reverse order shows that neither was
  // overwritten.
  const ListWriteResult second = WriteAudioList({"/b.mp3"});
  ASSERT_TRUE(first.Ok() && second.Ok());
  EXPECT_NE(first.path, second.path);
  EXPECT_EQ(TakeSendToLists({second.path}).Paths, Lines{"/b.mp3"});
  EXPECT_EQ(TakeSendToLists({first.path}).Paths, Lines{"/a.mp3"});
}

TEST_F(ListFilesTest, APathWithALineBreakRefusesTheWholeList) {
  // The NUL string needs its explicit length 4, or the literal would end at "/a" and be a valid
  // path. NUL is refused like a line break because SplitListLines drops the rest of a line after
  // it.
  for (const std::string& bad : {std::string("/a\nb.mp3"), std::string("/a\rb.mp3"), std::string("/a\0b", 4)}) {
    // The valid path comes first, so a writer that checked entries only while writing would leave
    // a partial list behind. The count of 0 below rules that out.
    const ListWriteResult written = WriteAudioList({"/ok.mp3", bad});
    EXPECT_EQ(written.error, ListWriteResult::Error::kLineBreakInPath);
    EXPECT_EQ(written.badPath, bad);
    EXPECT_EQ(AppendStagingQueue({bad}).error, ListWriteResult::Error::kLineBreakInPath);
  }
  EXPECT_EQ(Entries(HandOff()), 0u);
  EXPECT_FALSE(fs::exists(StagingQueuePath()));
}

TEST_F(ListFilesTest, ReadersAcceptLfOrCrLfAndKeepEmptyLines) {
  // A terminator ends a line and does not open another one, so "" has no lines and "\n" has one
  // empty line. In the last case the NUL cuts its own line to "a", yet the line after it is still
  // read.
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},  // a lone CR is part of the line
      {std::string("a\0z\nb", 5), {"a", "b"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(SplitListLines(text), lines) << text;
}

TEST_F(ListFilesTest, FolderWordIsParsedAsUnsigned32Bit) {
  // Blanks in front are skipped and reading stops at the first non-digit. Values that do not fit
  // give 0, with no clamping or wrapping: 4294967296 would also wrap to 0, but the long odd number
  // would not.
  const std::pair<const char*, uint32_t> cases[] = {
      {"0", 0},          {"17", 17},
      {"  42", 42},      {"12abc", 12},
      {"abc", 0},        {"", 0},
      {"-1", 0},         {"4294967295", 4294967295u},
      {"4294967296", 0}, {"99999999999999999999999", 0},
  };
  for (const auto& [text, word] : cases) EXPECT_EQ(ParseFolderWord(text), word) << text;
}

TEST_F(ListFilesTest, OnlyTheExactNamesInTheirFoldersAreLists) {
  const ListWriteResult written = WriteAudioList({"/a.mp3"});
  const fs::path sub = fs::path(written.path).parent_path();
  const fs::path outside = world_.Root() / "music";
  fs::create_directories(outside);
  fs::create_directories(HandOff() / "h-x" / "deeper");
  // The link looks like a hand-off subfolder but leads outside, so a list name below it must not
  // count.
  fs::create_directory_symlink(outside, HandOff() / "h-link");
  // The kind comes from the exact file name and from sitting directly in a real subfolder of the
  // hand-off folder, or directly in the staging folder. The file need not exist: _txdat.dat is
  // never created here and still counts as a data list.
  const std::pair<fs::path, ListKind> cases[] = {
      {written.path, ListKind::kAudio},
      {sub / "_txdat.dat", ListKind::kData},
      {sub / "_stq.dat", ListKind::kNone},
      {sub / "_txman.dat.bak", ListKind::kNone},
      {sub / "x_txman.dat", ListKind::kNone},
      {HandOff() / "_txman.dat", ListKind::kNone},
      {HandOff() / "h-x" / "deeper" / "_txman.dat", ListKind::kNone},
      {HandOff() / "h-link" / "_txman.dat", ListKind::kNone},
      {sub / ".." / "_txman.dat", ListKind::kNone},
      {outside / "_txman.dat", ListKind::kNone},
      {Staging() / "_stq.dat", ListKind::kStaging},
      {Staging() / "_txman.dat", ListKind::kNone},
      {Staging() / "sub" / "_stq.dat", ListKind::kNone},
      {"_txman.dat", ListKind::kNone},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(ListFileKind(path.string()), kind) << path;
}

TEST_F(ListFilesTest, APathThatIsNoListIsNeverReadOrDeleted) {
  const fs::path elsewhere = world_.Root() / "_txman.dat";
  World::Write(elsewhere, "/etc/passwd\n");
  // The name matches but the folder does not, so the path comes back as an ordinary item and its
  // content is never used.
  const SendToPaths taken = TakeSendToLists({elsewhere.string()});
  EXPECT_EQ(taken.Paths, Lines{elsewhere.string()});
  EXPECT_TRUE(fs::exists(elsewhere));

  // Several paths are the paths themselves, lists among them included.
  const ListWriteResult list = WriteAudioList({"/a.mp3"});
  const SendToPaths two = TakeSendToLists({list.path, "/b.mp3"});
  EXPECT_EQ(two.Paths, (Lines{list.path, "/b.mp3"}));
  EXPECT_TRUE(fs::exists(list.path));
}

TEST_F(ListFilesTest, AListIsTakenOnceEvenByTwoLaunchersAtOnce) {
  const ListWriteResult written = WriteAudioList({"/a.mp3", "/b.mp3"});
  std::atomic<int> readers{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> launchers;
  // Each launcher must end in one of two ways: both paths, or ListUnreadable. A partial or
  // silently empty result raises neither counter, so the totals 1 and 3 would no longer add up to
  // 4.
  for (int i = 0; i < 4; ++i) {
    launchers.emplace_back([&] {
      const SendToPaths taken = TakeSendToLists({written.path});
      if (taken.ListUnreadable) {
        ++refused;
      } else if (taken.Paths.size() == 2) {
        ++readers;
      }
    });
  }
  for (std::thread& t : launchers) t.join();
  EXPECT_EQ(readers.load(), 1);
  EXPECT_EQ(refused.load(), 3);
  EXPECT_EQ(Entries(HandOff()), 0u);
}

TEST_F(ListFilesTest, AListThatCannotBeReadStaysWhereItIs) {
  const ListWriteResult written = WriteAudioList({"/a.mp3"});
  const fs::path sub = fs::path(written.path).parent_path();
  fs::remove(written.path);
  // The path still passes as a list by name and place, but reading it must fail.
  fs::create_directory(written.path);  // a folder under the list's name
  const SendToPaths taken = TakeSendToLists({written.path});
  EXPECT_TRUE(taken.ListUnreadable);
  EXPECT_TRUE(taken.Paths.empty());
  EXPECT_TRUE(fs::is_directory(written.path));
  // The one entry is that folder itself, so the failed take left nothing else beside it.
  EXPECT_EQ(Entries(sub), 1u);
}

TEST_F(ListFilesTest, EmptyListsAndEmptyLines) {
  const ListWriteResult none = WriteAudioList({});
  // An empty selection still produces a file, of zero bytes. Taking it succeeds with no paths, and
  // ListUnreadable alone tells this from a failed read.
  EXPECT_EQ(World::Read(none.path), "");
  const SendToPaths nothing = TakeSendToLists({none.path});
  EXPECT_TRUE(nothing.Paths.empty());
  EXPECT_FALSE(nothing.ListUnreadable);

  const ListWriteResult blank = WriteAudioList({""});
  EXPECT_EQ(TakeSendToLists({blank.path}).Paths, Lines{""});

  const ListWriteResult data = WriteDataList(7, {});
  // WriteDataList only supplies a valid place here. The first line of a data list is consumed as
  // the folder word even when it is no number, which gives 0, and paths start at the second line.
  World::Write(data.path, "not a number\r\n/x\r\n");
  const SendToPaths word = TakeSendToLists({data.path});
  EXPECT_TRUE(word.DataMode);
  EXPECT_EQ(word.TargetFolderWord, 0u);
  EXPECT_EQ(word.Paths, Lines{"/x"});
}

TEST_F(ListFilesTest, AnAudioListNamingOneDataListLeadsToDataMode) {
  const ListWriteResult data = WriteDataList(12, {"/docs/a.pdf"});
  // The audio list holds a single path that is itself a list, so it is opened in turn and the word
  // 12 comes from the inner one.
  const ListWriteResult audio = WriteAudioList({data.path});
  const SendToPaths taken = TakeSendToLists({audio.path});
  EXPECT_TRUE(taken.DataMode);
  EXPECT_EQ(taken.TargetFolderWord, 12u);
  EXPECT_EQ(taken.Paths, Lines{"/docs/a.pdf"});
}

TEST_F(ListFilesTest, StagingQueueAccumulatesUntilTakenAndStartsAfreshAfterwards) {
  ASSERT_TRUE(AppendStagingQueue({"/a.mp3"}).Ok());
  ASSERT_TRUE(AppendStagingQueue({"/b.mp3", "/c.mp3"}).Ok());
  EXPECT_EQ(World::Read(StagingQueuePath()), "/a.mp3\r\n/b.mp3\r\n/c.mp3\r\n");
  EXPECT_EQ(TakeSendToLists({StagingQueuePath()}).Paths, (Lines{"/a.mp3", "/b.mp3", "/c.mp3"}));
  EXPECT_FALSE(fs::exists(StagingQueuePath()));
  // Only the queue file goes; the staging folder stays, so the next append starts a new file
  // there.
  EXPECT_EQ(Entries(Staging()), 0u);
  ASSERT_TRUE(AppendStagingQueue({"/d.mp3"}).Ok());
  EXPECT_EQ(World::Read(StagingQueuePath()), "/d.mp3\r\n");
}

TEST_F(ListFilesTest, AVanishedListSaysSetupFoundNoFiles) {
  const ListWriteResult written = WriteAudioList({"/a.mp3"});
  ASSERT_TRUE(TakeListFile(written.path).has_value());
  EXPECT_FALSE(TakeListFile(written.path).has_value());
  // The path is still recognised as a list after the file is gone, so it is reported as unreadable
  // and not passed on as a file to transfer.
  const SendToPaths again = TakeSendToLists({written.path});
  EXPECT_TRUE(again.ListUnreadable);
}

}  // namespace
