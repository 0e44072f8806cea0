/*
 * Checks how dropped folders, files, links and playlists are expanded into a flat list of files to
 * transfer. Each test builds a small tree, and Run passes the inputs to BuildTransferFileList,
 * which fills the output list, the map of source groups, two report files and the progress calls.
 * The tests compare these results with exact texts, in which "$T" stands for the tree's real path.
 * Further tests feed single lines to the playlist parser and exercise the group map alone. Order
 * matters throughout: the log and the groups follow the walk, while the output list is sorted at
 * the end unless the caller turns that off.
 */
#include "explorer/transfer/path_expansion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "compat/base/errors.h"
#include "explorer/transfer/playlist_files.h"
#include "tests/explorer/explorer_world.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;
using Lines = std::vector<std::string>;
using Groups = std::vector<PlaylistSourceMap::Entry>;

// Records what the progress window was told.
class RecordingProgress : public ExpansionProgress {
 public:
  // Each call becomes one string, so a single vector comparison checks both the arguments and the
  // order.
  void Start(const std::string& caption, int steps) override { calls.push_back("start " + caption + " " + std::to_string(steps)); }
  void SetText(const std::string& text) override { calls.push_back("text " + text); }
  void Step() override { calls.push_back("step"); }
  void Finish() override { calls.push_back("finish"); }
  // Run does not clear this, so it describes one run only in tests that call Run once.
  Lines calls;
};

class PathExpansionTest : public ::testing::Test {
 protected:
  // Resolved link targets appear in the log and in the output, so the expected texts need the real
  // path of the tree. canonical fails for a missing path, which is why the folder is created
  // first.
  PathExpansionTest() {
    fs::create_directories(world_.Root() / "t");
    t_ = fs::canonical(world_.Root() / "t").string();
  }
  // The refusal hook is not part of the fixture and would outlast it. The callback set by a test
  // uses the fixture's P, so it must be gone before the fixture is.
  ~PathExpansionTest() override { SetExpansionOpenRefusal(nullptr); }

  // A path below the tree; "$T" in texts stands for the tree.
  std::string P(const std::string& relative) const { return t_ + "/" + relative; }
  // Each search starts again at the front, so the loop ends only because the tree's path does not
  // itself contain "$T".
  std::string Expand(std::string text) const {
    for (std::size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, t_);
    return text;
  }
  Lines Expand(const Lines& lines) const {
    Lines out;
    for (const std::string& line : lines) out.push_back(Expand(line));
    return out;
  }
  // The content is expanded too, so a playlist can hold absolute paths into the tree. The default
  // content is not empty because files of zero bytes are skipped by the expansion.
  void File(const std::string& relative, const std::string& bytes = "audio bytes") const {
    fs::create_directories(fs::path(P(relative)).parent_path());
    World::Write(P(relative), Expand(bytes));
  }
  // The target need not exist yet, so tests may create a link before the folder it leads to.
  void Link(const std::string& relative, const std::string& target) const {
    fs::create_directories(fs::path(P(relative)).parent_path());
    fs::create_directory_symlink(Expand(target), P(relative));
  }

  // Runs the expansion with both reports started; keeps the log (without its time line) and the list.
  void Run(const Lines& inputs, bool audioOnly = false, bool sort = true) {
    ExpansionLogFile log;
    ExpansionListFile list;
    // A failed assertion leaves only Run, not the calling test, so log_ and listed_ would keep
    // their earlier values.
    ASSERT_EQ(log.Begin(), 1);
    ASSERT_EQ(list.Begin(), 1);
    // output_ and map_ go in as the previous run left them. A test that runs twice therefore
    // clears whatever it compares.
    BuildTransferFileList(log, list, Expand(inputs), output_, map_, sort, audioOnly, &progress_);
    // Both reports are closed before they are read back, so the comparison sees finished files.
    log.Close();
    list.Close();
    log_ = ReportLines(log.Path());
    listed_ = ReportLines(list.Path());
  }
  static Lines ReportLines(const std::string& path) {
    const std::string text = World::Read(path);
    Lines lines;
    std::size_t begin = 0;
    // begin moves past each CR LF. For "a\r\nb\r\n" it goes 0, 3, 6 and ends at the text's size;
    // without the last CR LF it would stop at 3 and fail the check below.
    for (std::size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2)
      lines.push_back(text.substr(begin, end - begin));
    EXPECT_EQ(begin, text.size()) << "every line ends with CR LF";
    // Erasing from an empty vector is undefined, so a report without any line is returned as it
    // is.
    if (!lines.empty()) lines.erase(lines.begin());  // the time line
    return lines;
  }
  Groups GroupsFound() const { return map_.Entries(); }

  World world_;
  std::string t_;
  Lines output_;
  PlaylistSourceMap map_;
  RecordingProgress progress_;
  Lines log_;
  Lines listed_;
};

TEST_F(PathExpansionTest, FoldersPlaylistsLinksAndBadFilesGiveTheExactListGroupsAndLog) {
  File("Music/Album/01 Intro.mp3");
  // Names that differ only in case, such as B.mp3 and b.mp3, need a file system that tells case
  // apart.
  File("Music/Album/a.MP3");
  File("Music/Album/B.mp3");
  File("Music/Album/b.mp3");
  File("Music/Album/cover.jpg");
  File("Music/Album/empty.mp3", "");
  File("Music/Album/locked.mp3");
  // A playlist met inside a folder is skipped; only playlists given directly as inputs are opened.
  File("Music/Album/inner.m3u", "a.mp3\n");
  File("Music/Album/Disc 2/c.mp3");
  fs::create_directories(P("Music/Album/unreadable"));
  Link("Music/Album/up", "$T/Music");  // a link to a parent of the dropped folder
  File("Other/x.mp3");
  File("Other/y.mp3");
  File("Other/R&B.mp3");
  // Covers the kinds of m3u line: directives and blank lines are passed over, surrounding blanks
  // are trimmed, a drive prefix is dropped, and backslashes become slashes. The server path and
  // the missing file are refused. Four entries remain, three of which lead to x.mp3.
  File("Lists/Party.m3u",
       "#EXTM3U\r\n#EXTINF:123,Intro\r\n../Other/x.mp3\r\n  $T/Other/y.mp3  \r\n\r\nC:$T/Other/x.mp3\r\n"
       "\\\\server\\share\\z.mp3\r\n..\\Other\\x.mp3\r\nmissing.mp3\r\n");
  File("Lists/mix.pls", "[playlist]\nFile1=../Other/y.mp3\nTitle1=Y\nNumberOfEntries=1\n");
  // The entry must have both its &amp; decoded and its backslashes turned before R&B.mp3 can be
  // found.
  File("Lists/w.wpl",
       "<?wpl version=\"1.0\"?>\n<smil><body><seq>\n  <media src=\"..\\Other\\R&amp;B.mp3\"/>\n</seq></body></smil>\n");
  File("Lists/b.b4s",
       "<?xml version=\"1.0\"?>\n<WinampXML>\n<playlist num_entries=\"1\">\n"
       "<entry Playstring=\"file:$T/Other/x.mp3\">\n<Name>X</Name>\n</entry>\n</playlist>\n</WinampXML>\n");
  // The hook refuses one file and one folder. Permission bits would not do this when the tests run
  // as root.
  SetExpansionOpenRefusal([&](const std::string& path) {
    return path == P("Music/Album/locked.mp3") || path == P("Music/Album/unreadable");
  });

  Run({"$T/Music/Album", "$T/Lists/Party.m3u", "$T/Lists/mix.pls", "$T/Lists/w.wpl", "$T/Lists/b.b4s",
       "$T/missing.mp3"});

  // Relative entries keep their "Lists/.." part, so they sort under Lists and ahead of Music.
  // Duplicates stay: x.mp3 appears four times in two spellings, and all 13 entries count in the
  // log's last line.
  const Lines expectedList = Expand(Lines{
      "$T/Lists/../Other/R&B.mp3", "$T/Lists/../Other/x.mp3", "$T/Lists/../Other/x.mp3", "$T/Lists/../Other/y.mp3",
      "$T/Music/Album/01 Intro.mp3", "$T/Music/Album/a.MP3", "$T/Music/Album/B.mp3", "$T/Music/Album/b.mp3",
      "$T/Music/Album/cover.jpg", "$T/Music/Album/Disc 2/c.mp3", "$T/Other/x.mp3", "$T/Other/x.mp3", "$T/Other/y.mp3"});
  EXPECT_EQ(output_, expectedList);
  EXPECT_EQ(listed_, expectedList);
  // Groups stand in the order of their first file, and the paths inside a group in the order
  // found, each ended by "|". A folder's group name ends in a slash, while a playlist's is its
  // file name without the extension.
  const Groups expectedGroups = {
      {"Album/", Expand("$T/Music/Album/01 Intro.mp3|$T/Music/Album/a.MP3|$T/Music/Album/B.mp3|"
                        "$T/Music/Album/b.mp3|$T/Music/Album/cover.jpg|")},
      {"Album/Disc 2/", Expand("$T/Music/Album/Disc 2/c.mp3|")},
      {"Party", Expand("$T/Lists/../Other/x.mp3|$T/Other/y.mp3|$T/Other/x.mp3|$T/Lists/../Other/x.mp3|")},
      {"mix", Expand("$T/Lists/../Other/y.mp3|")},
      {"w", Expand("$T/Lists/../Other/R&B.mp3|")},
      {"b", Expand("$T/Other/x.mp3|")},
  };
  EXPECT_EQ(GroupsFound(), expectedGroups);
  // The log follows the walk and not the sorted output. The 11 items include those skipped later,
  // such as the empty file and the looping link. The empty string is the blank line after a
  // top-level folder; the nested Disc 2 gets none.
  const Lines expectedLog = Expand(Lines{
      "1 directories detected at top-level.",
      "Recursion enabled.",
      "Transfer rooted at: $T/Music/.",
      "Processing $T/Music/Album...directory...contains 11 items...recursively processing.",
      "Processing $T/Music/Album/01 Intro.mp3...file...processing.",
      "File exists...added to filelist.",
      "Processing $T/Music/Album/a.MP3...file...processing.",
      "File exists...added to filelist.",
      "Processing $T/Music/Album/B.mp3...file...processing.",
      "File exists...added to filelist.",
      "Processing $T/Music/Album/b.mp3...file...processing.",
      "File exists...added to filelist.",
      "Processing $T/Music/Album/cover.jpg...file...processing.",
      "File exists...added to filelist.",
      "Processing $T/Music/Album/Disc 2...directory...contains 1 items...recursively processing.",
      "Processing $T/Music/Album/Disc 2/c.mp3...file...processing.",
      "File exists...added to filelist.",
      "Processing $T/Music/Album/empty.mp3...file...processing.",
      "File contains 0 bytes...skipping.",
      "Processing $T/Music/Album/inner.m3u...file...processing.",
      "File is a playlist...depth is greater than 0...skipping.",
      "Processing $T/Music/Album/locked.mp3...file...processing.",
      "File could not be accessed...skipping.",
      "Processing $T/Music/Album/unreadable...directory...could not read contents...skipped.",
      "Processing $T/Music/Album/up...file...processing.",
      "File is a shortcut...resolved to $T/Music.",
      "Following this shortcut would produce an infinite loop...skipping.",
      "",
      "Processing $T/Lists/Party.m3u...file...processing.",
      "File is a playlist...opened...processing.",
      "Path: ../Other/x.mp3.",
      "Relative path...added to filelist using root $T/Lists/.",
      "Path: $T/Other/y.mp3.",
      "Fully-qualifed path...added to filelist.",
      "Path: C:$T/Other/x.mp3.",
      "Fully-qualifed path...added to filelist.",
      "Path: \\\\server\\share\\z.mp3.",
      "Invalid UNC path...skipping.",
      "Path: ..\\Other\\x.mp3.",
      "Relative path...added to filelist using root $T/Lists/.",
      "Path: missing.mp3.",
      "Invalid path...skipping.",
      "Done with playlist...closing.",
      "Processing $T/Lists/mix.pls...file...processing.",
      "File is a playlist...opened...processing.",
      "Path: ../Other/y.mp3.",
      "Relative path...added to filelist using root $T/Lists/.",
      "Done with playlist...closing.",
      "Processing $T/Lists/w.wpl...file...processing.",
      "File is a playlist...opened...processing.",
      "..\\Other\\R&B.mp3",
      "Path: ..\\Other\\R&B.mp3.",
      "Relative path...added to filelist using root $T/Lists/.",
      "Done with playlist...closing.",
      "Processing $T/Lists/b.b4s...file...processing.",
      "File is a playlist...opened...processing.",
      "Path: $T/Other/x.mp3.",
      "Fully-qualifed path...added to filelist.",
      "Done with playlist...closing.",
      "Processing $T/missing.mp3...invalid path...skipped.",
      "13 files added to filelist.",
  });
  EXPECT_EQ(log_, expectedLog);
  // Each folder the walk tries gives one text and one step, the unreadable one included.
  // Playlists, files and the refused link give none, so finish comes long before the announced 100
  // steps.
  EXPECT_EQ(progress_.calls, Expand(Lines{"start Building file list... 100", "text $T/Music/Album", "step",
                                          "text $T/Music/Album/Disc 2", "step", "text $T/Music/Album/unreadable",
                                          "step", "finish"}));
}

TEST_F(PathExpansionTest, SkipSettingsSpareFilesListedInPlaylists) {
  File("Music/Album/a.mp3");
  File("Music/Album/b.MP3");
  File("Music/Album/c.wma");
  File("Music/Album/notes.txt");
  // The playlist lies beside Album and not in it, so it is reached only as an input of its own.
  // Its two entries are also found by the folder walk, which makes them appear twice when nothing
  // is skipped.
  File("Music/Party.m3u", "Album/a.mp3\nAlbum/notes.txt\n");
  const Lines inputs = {"$T/Music/Album", "$T/Music/Party.m3u"};
  // The skip settings act on files found in folders and spare playlist entries. With MP3 skipped,
  // a.mp3 drops from two entries to one and b.MP3 disappears, since the extension is compared
  // without regard to case. audioOnly is stricter: it refuses the playlist itself, so a.mp3 is
  // left once, from the folder.
  const struct {
    const char* name;
    const char* setting;
    bool audioOnly;
    Lines files;
    Lines verdicts;  // the log lines that name a verdict for a.mp3, b.MP3, c.wma, notes.txt, the playlist
  } cases[] = {
      {"nothing skipped", nullptr, false,
       {"$T/Music/Album/a.mp3", "$T/Music/Album/a.mp3", "$T/Music/Album/b.MP3", "$T/Music/Album/c.wma",
        "$T/Music/Album/notes.txt", "$T/Music/Album/notes.txt"},
       {"File exists...added to filelist.", "File exists...added to filelist.", "File exists...added to filelist.",
        "File exists...added to filelist.", "File is a playlist...opened...processing."}},
      {"MP3 skipped", "Gen_Tx_SkipMP3", false,
       {"$T/Music/Album/a.mp3", "$T/Music/Album/c.wma", "$T/Music/Album/notes.txt", "$T/Music/Album/notes.txt"},
       {"MP3 files ignored.", "MP3 files ignored.", "File exists...added to filelist.", "File exists...added to filelist.",
        "File is a playlist...opened...processing."}},
      {"data skipped", "Gen_Tx_SkipData", false,
       {"$T/Music/Album/a.mp3", "$T/Music/Album/a.mp3", "$T/Music/Album/b.MP3", "$T/Music/Album/c.wma",
        "$T/Music/Album/notes.txt"},
       {"File exists...added to filelist.", "File exists...added to filelist.", "File exists...added to filelist.",
        "Data files ignored.", "File is a playlist...opened...processing."}},
      {"audio only", nullptr, true, {"$T/Music/Album/a.mp3", "$T/Music/Album/b.MP3", "$T/Music/Album/c.wma"},
       {"File exists...added to filelist.", "File exists...added to filelist.", "File exists...added to filelist.",
        "only picking audio files...skipping.", "File is a playlist...only picking audio files...skipping."}},
      {"no recursion", "Gen_Tx_DisableRecursion", false, {"$T/Music/Album/a.mp3", "$T/Music/Album/notes.txt"},
       {"Processing $T/Music/Album...directory...recursion disabled...skipped.",
        "File is a playlist...opened...processing."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three settings are written in every round, so the one switched on by the previous case
    // is back at 0.
    for (const char* name : {"Gen_Tx_SkipMP3", "Gen_Tx_SkipData", "Gen_Tx_DisableRecursion"})
      world_.SetNumber(name, c.setting != nullptr && std::string(c.setting) == name ? 1 : 0);
    output_.clear();
    map_.Clear();
    Run(inputs, c.audioOnly);
    EXPECT_EQ(output_, Expand(c.files));
    Lines verdicts;
    for (std::size_t i = 0; i < log_.size(); ++i) {
      const std::string& line = log_[i];
      // Most tests here ask for the start of the line. The playlist test also catches the
      // audio-only refusal, where "only picking" stands in the middle of the line.
      if (line.find("File exists") == 0 || line.find("files ignored") != std::string::npos ||
          line.find("Data files") == 0 || line.find("only picking") == 0 || line.find("File is a playlist") == 0 ||
          line.find("recursion disabled") != std::string::npos)
        verdicts.push_back(line);
    }
    EXPECT_EQ(verdicts, Expand(c.verdicts));
  }
}

TEST_F(PathExpansionTest, LinksAreFollowedOnceAndLoopsAreCut) {
  File("In/Drop/a.mp3");
  Link("In/Drop/toX", "$T/X");
  File("X/x.mp3");
  Link("X/toY", "$T/Y");
  File("Y/y.mp3");
  // By then X is still being walked, by way of Drop, X and Y, so following the link would never
  // end. Comparing with the dropped folder alone would miss this.
  Link("Y/backToX", "$T/X");  // a loop outside the root
  Link("In/Drop/zz1", "$T/Z");
  // Z is finished when this link is met, so it is no loop, but its files would be listed again. It
  // gets a different log line, and no group Drop/zz2/ appears.
  Link("In/Drop/zz2", "$T/Z");  // the same folder twice
  File("Z/z.mp3");
  fs::create_symlink(P("Y/y.mp3"), P("In/Drop/song.mp3"));  // a link to a file
  // A link without a target resolves to an empty path, so the log shows only the full stop after
  // "resolved to" and then an invalid path.
  fs::create_symlink(P("nowhere"), P("In/Drop/dead"));
  Run({"$T/In/Drop"});

  // Links are listed by what they lead to. y.mp3 appears twice, once through song.mp3 and once
  // through toX and toY, because the check for repeats covers folders and not files.
  EXPECT_EQ(output_, Expand(Lines{"$T/In/Drop/a.mp3", "$T/X/x.mp3", "$T/Y/y.mp3", "$T/Y/y.mp3", "$T/Z/z.mp3"}));
  // Files reached through a link are grouped under the link's own path.
  const Groups expectedGroups = {{"Drop/", Expand("$T/In/Drop/a.mp3|$T/Y/y.mp3|")},
                                 {"Drop/toX/toY/", Expand("$T/Y/y.mp3|")},
                                 {"Drop/toX/", Expand("$T/X/x.mp3|")},
                                 {"Drop/zz1/", Expand("$T/Z/z.mp3|")}};
  EXPECT_EQ(GroupsFound(), expectedGroups);
  // Tells only whether a line is present; the order of the log is left to the test with the exact
  // log.
  const auto has = [&](const std::string& line) {
    return std::find(log_.begin(), log_.end(), Expand(line)) != log_.end();
  };
  EXPECT_TRUE(has("File is a shortcut...resolved to $T/X."));
  EXPECT_TRUE(has("Following this shortcut would produce an infinite loop...skipping."));
  EXPECT_TRUE(has("Following this shortcut would repeat a directory already processed...skipping."));
  EXPECT_TRUE(has("File is a shortcut...resolved to ."));
  EXPECT_TRUE(has("Invalid path...skipping."));
  EXPECT_TRUE(has("File is a shortcut...resolved to $T/Y/y.mp3."));
}

TEST_F(PathExpansionTest, TopLevelInputsOutsideTheRootKeepTheirOwnFolderAsGroup) {
  File("A/Album1/one.mp3");
  File("B/Album2/two.mp3");
  File("B/loose.mp3");
  Link("C/Link", "$T/D/Stuff");
  File("D/Stuff/Sub/three.mp3");
  Run({"$T/A/Album1", "$T/B/Album2", "$T/B/loose.mp3", "$T/C/Link", "$T/A/Album1/one.mp3"});
  EXPECT_EQ(log_.front(), "3 directories detected at top-level.");  // two folders and the link
  // Index 2 follows the lines for the folder count and for recursion. The root is the folder that
  // holds the first input.
  EXPECT_EQ(log_[2], Expand("Transfer rooted at: $T/A/."));
  // Two inputs of one file give two entries.
  EXPECT_EQ(output_, Expand(Lines{"$T/A/Album1/one.mp3", "$T/A/Album1/one.mp3", "$T/B/Album2/two.mp3",
                                  "$T/B/loose.mp3", "$T/D/Stuff/Sub/three.mp3"}));
  // Below the root the group is the path relative to it, so one.mp3 lands in Album1/ both through
  // its folder and as an input. Outside the root a folder starts from its own name, a link from
  // the link's name and not its target's, and a loose file gets the empty group.
  const Groups expectedGroups = {{"Album1/", Expand("$T/A/Album1/one.mp3|$T/A/Album1/one.mp3|")},
                                 {"Album2/", Expand("$T/B/Album2/two.mp3|")},
                                 {"", Expand("$T/B/loose.mp3|")},
                                 {"Link/Sub/", Expand("$T/D/Stuff/Sub/three.mp3|")}};
  EXPECT_EQ(GroupsFound(), expectedGroups);
}

TEST_F(PathExpansionTest, CaseBlindOrderWithByteOrderBreakingTies) {
  // The files are created out of order, so the order of creation cannot pass for a sorted one.
  for (const char* name : {"b.mp3", "Ä.mp3", "B.mp3", "a.mp3", "ä.mp3", "A.mp3", "c.mp3"}) File(std::string("S/") + name);
  // With the final sort off, this order can only come from the walk, which sorts the items of each
  // folder. Names equal apart from case are ordered by their bytes, so A (0x41) precedes a (0x61).
  Run({"$T/S"}, false, false);  // the folder's order, unsorted
  EXPECT_EQ(output_, Expand(Lines{"$T/S/A.mp3", "$T/S/a.mp3", "$T/S/B.mp3", "$T/S/b.mp3", "$T/S/c.mp3",
                                  "$T/S/Ä.mp3", "$T/S/ä.mp3"}));
  output_.clear();
  // Here the inputs themselves are out of order, so the final sort has to arrange them.
  Run({"$T/S/c.mp3", "$T/S/B.mp3", "$T/S/ä.mp3", "$T/S/a.mp3"});
  EXPECT_EQ(output_, Expand(Lines{"$T/S/a.mp3", "$T/S/B.mp3", "$T/S/c.mp3", "$T/S/ä.mp3"}));
}

TEST_F(PathExpansionTest, DeepNestingStopsAtTheDepthLimit) {
  std::string deep = "N";
  // The tree goes past the limit, so bottom.mp3 lies where the walk must not reach. With a limit
  // of 2 there would be five nested folders d: the input is depth 0, the next is depth 1, and the
  // third, at depth 2, is refused.
  for (int i = 0; i < kMaxExpansionDepth + 3; ++i) deep += "/d";
  File(deep + "/bottom.mp3");
  // This file shows that the refusal further down does not discard what was already found.
  File("N/d/top.mp3");
  Run({"$T/N/d"});
  EXPECT_EQ(output_, Expand(Lines{"$T/N/d/top.mp3"}));
  std::string limit = "$T/N/d";
  // Appends one level per allowed depth to the input, which gives the first folder that must be
  // refused.
  for (int i = 0; i < kMaxExpansionDepth; ++i) limit += "/d";
  EXPECT_NE(std::find(log_.begin(), log_.end(), Expand("Processing " + limit + "...directory...nested too deeply...skipped.")),
            log_.end());
}

TEST_F(PathExpansionTest, PipesNeverStallTheWalk) {
  fs::create_directories(P("F"));
  // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a plain open would hang the test.
  ASSERT_EQ(::mkfifo(P("F/pipe.mp3").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(P("F/pipe.m3u").c_str(), 0600), 0);
  Run({"$T/F/pipe.m3u", "$T/F"});
  EXPECT_TRUE(output_.empty());
  // Index 4 is the verdict on the first input, after three heading lines and its own "Processing"
  // line. Inside the folder, pipe.mp3 is turned away by its size of 0 instead.
  EXPECT_EQ(log_[4], "File is a playlist...could not open...skipping.");
  EXPECT_EQ(log_.back(), "0 files added to filelist.");
  EXPECT_NE(std::find(log_.begin(), log_.end(), "File contains 0 bytes...skipping."), log_.end());
}

TEST_F(PathExpansionTest, AnEmptyInputIsRefusedAfterTheFirstTwoLines) {
  ExpansionLogFile log;
  ExpansionListFile list;
  ASSERT_EQ(log.Begin(), 1);
  // The first two log lines need no input, but the root is taken from the first one, so the call
  // throws at that point. The exception is caught here and the log can still be closed and read.
  EXPECT_THROW(BuildTransferFileList(log, list, {}, output_, map_, true, false), compat::InvalidArgument);
  log.Close();
  EXPECT_EQ(ReportLines(log.Path()), (Lines{"0 directories detected at top-level.", "Recursion enabled."}));
}

TEST_F(PathExpansionTest, AnRmpPlaylistLogsEachPathAfterALineBreak) {
  File("Other/R&B's.mp3");
  File("Lists/jam.rmp", "<PLAYLIST>\n<TRACK><FILENAME>..\\Other\\R&amp;B&apos;s.mp3</FILENAME></TRACK>\n</PLAYLIST>\n");
  Run({"$T/Lists/jam.rmp"});
  EXPECT_EQ(output_, Expand(Lines{"$T/Lists/../Other/R&B's.mp3"}));
  // Skips the three heading lines and the "Processing" line. The empty string comes from the line
  // break the parser puts in front of the logged entry; it reaches the file as CR LF, or
  // ReportLines would not split there.
  EXPECT_EQ(Lines(log_.begin() + 4, log_.end()),
            Expand(Lines{"File is a playlist...opened...processing.", "", "..\\Other\\R&B's.mp3",
                         "Path: ..\\Other\\R&B's.mp3.", "Relative path...added to filelist using root $T/Lists/.",
                         "Done with playlist...closing.", "1 files added to filelist."}));
}

TEST(PlaylistLines, EachFormatFindsItsEntries) {
  using F = PlaylistFormat;
  // No path means that the line is not an entry, while an empty path means an entry that names
  // nothing, such as "File2". The logged text is decoded but not trimmed, so it can keep a blank
  // that the path has lost. Entities are decoded once: &amp;apos; becomes &apos; and stays so.
  const struct {
    F format;
    const char* line;
    std::optional<std::string> path;  // none: the line names no entry
    std::optional<std::string> logged;
  } cases[] = {
      {F::kM3u, "  /music/a.mp3 \r", "/music/a.mp3", std::nullopt},
      {F::kM3u, "#EXTM3U", std::nullopt, std::nullopt},
      {F::kM3u, "   ", std::nullopt, std::nullopt},
      {F::kPls, "File1=C:\\Music\\a b.mp3", "C:\\Music\\a b.mp3", std::nullopt},
      {F::kPls, "FILE12= x.mp3 ", "x.mp3", std::nullopt},
      {F::kPls, "Title1=Song", std::nullopt, std::nullopt},
      {F::kPls, "File2", "", std::nullopt},
      {F::kPls, "  # File3=x.mp3", std::nullopt, std::nullopt},
      {F::kBpl, "<entry Playstring=\"file:C:\\a.mp3\">  ", "C:\\a.mp3", std::nullopt},
      {F::kBpl, "<entry Playstring=\"file:C:\\a.mp3\" >", "C:\\a.mp3\"", std::nullopt},
      {F::kB4s, "<ENTRY PLAYSTRING=\"FILE:/m/b.mp3\">", "/m/b.mp3", std::nullopt},
      {F::kB4s, "<entry Playstring=\"file:\">", "", std::nullopt},
      {F::kB4s, "<entry Playstring=\"file:", "", std::nullopt},
      {F::kB4s, "<Name>x</Name>", std::nullopt, std::nullopt},
      {F::kWpl, "<media src=\" ..\\R&amp;B &apos;99.wma\" tid=\"{1}\"/>", "..\\R&B '99.wma", " ..\\R&B '99.wma"},
      {F::kWpl, "<MEDIA SRC=\"a&amp;apos;b.mp3\"/>", "a&apos;b.mp3", "a&apos;b.mp3"},
      {F::kWpl, "<media src=\"unclosed.mp3", "", ""},
      {F::kWpl, "<media src=", "", ""},
      {F::kRmp, "<FILENAME>a &amp; b.mp3</FILENAME>", "a & b.mp3", "\na & b.mp3"},
      {F::kRmp, "<filename> open.mp3", "open.mp3", "\n open.mp3"},
      {F::kRmp, "<TITLE>x</TITLE>", std::nullopt, std::nullopt},
      {F::kNone, "a.mp3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<PlaylistEntry> entry = ParsePlaylistLine(c.format, c.line);
    // Presence is compared first and ends the test on a mismatch, so both optionals hold a value
    // when they are read below.
    ASSERT_EQ(entry.has_value(), c.path.has_value()) << c.line;
    if (!entry) continue;
    EXPECT_EQ(entry->Path, *c.path) << c.line;
    EXPECT_EQ(entry->LogLine, c.logged) << c.line;
  }
  EXPECT_EQ(PlaylistFormatOf("/a/B.M3U"), F::kM3u);
  EXPECT_EQ(PlaylistFormatOf("/a/b.pls"), F::kPls);
  EXPECT_EQ(PlaylistFormatOf("/a/b.bpl"), F::kBpl);
  EXPECT_EQ(PlaylistFormatOf("/a/b.B4S"), F::kB4s);
  EXPECT_EQ(PlaylistFormatOf("/a/b.wpl"), F::kWpl);
  EXPECT_EQ(PlaylistFormatOf("/a/b.rmp"), F::kRmp);
  // Only the extension of the last component counts, so a folder named like a playlist does not
  // matter. The extension must match in full, so m3u8 is not taken for m3u.
  EXPECT_EQ(PlaylistFormatOf("/a.m3u/b"), F::kNone);
  EXPECT_EQ(PlaylistFormatOf("/a/b.m3u8"), F::kNone);
}

TEST(PlaylistSourceMapTest, GroupsKeepTheirOrderAndAppendPaths) {
  PlaylistSourceMap map;
  map.Add("b/", "/x/b/1.mp3");
  map.Add("", "/x/2.mp3");
  map.Add("b/", "/x/b/3.mp3");
  map.Add("a", "/y/4.mp3");
  // A repeated name extends its group where it stands, and a new name goes to the end. The order
  // is therefore b/, the empty name, a, and not alphabetical. Each added path gets its own closing
  // "|".
  EXPECT_EQ(map.Entries(), (Groups{{"b/", "/x/b/1.mp3|/x/b/3.mp3|"}, {"", "/x/2.mp3|"}, {"a", "/y/4.mp3|"}}));
  // The empty name is an ordinary key, used for loose files, and Remove reports whether it was
  // there.
  EXPECT_TRUE(map.Remove(""));
  EXPECT_FALSE(map.Remove(""));
  // Set replaces the whole value and keeps the group's position. It adds no "|", so the caller
  // supplies it.
  map.Set("a", "/z|");
  map.Add("c", "/c.mp3");
  EXPECT_EQ(map.Entries(), (Groups{{"b/", "/x/b/1.mp3|/x/b/3.mp3|"}, {"a", "/z|"}, {"c", "/c.mp3|"}}));
  ASSERT_NE(map.Lookup("c"), nullptr);
  EXPECT_EQ(*map.Lookup("c"), "/c.mp3|");
  EXPECT_EQ(map.Lookup("missing"), nullptr);
  EXPECT_EQ(map.Size(), 3u);
  map.Clear();
  EXPECT_TRUE(map.Empty());
}

}  // namespace
