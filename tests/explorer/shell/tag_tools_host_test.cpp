// The tag editor and the artist's albums in the real programs: the shell host (ferrow-shell) with a
// script against the Manager's test build (pemdok-fixture), and the album web service on a loopback
// server.
#include <gtest/gtest.h>

#include "tests/explorer/media/loopback_http_server.h"
#include "tests/manager/app/manager_harness.h"

namespace {

using namespace std::chrono_literals;
using manager_test::WriteText;

// Runs whole programs against each other: a player described in JSON is served by the Manager's
// test build, and the shell host is started as a separate process with a script that works its
// dialogs. Results are read from the text that process prints, so the checks search for exact
// pieces of dialog dumps and listings. An edit is confirmed by a second run of the shell that
// lists the tracks again. The two tracks share artist, album and genre but differ in year and
// track number, which the tests of mixed values need.
const char* const kHostPlayer = R"({
  "model": "Dovev", "device_id": "DEV-1", "total_capacity": 409600, "total_free": 204800,
  "capabilities": { "HasTrackDatabase": 1, "HasAudioTracks": 1, "HasPlaylists": 1, "CanSearch": 1 },
  "tracks": [ { "id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1, "year": 2001,
                "comment": "old", "length": 200, "bitrate": 128, "samplerate": 44100, "size": 3145728, "codec": "mp3" },
              { "id": 6, "artist": "Ann", "album": "First", "title": "Two", "genre": "Pop", "tracknum": 2, "year": 1999,
                "length": 100, "size": 1000, "codec": "mp3" } ],
  "launcher_suffix": "cbim"
})";

class TagToolsHostTest : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    // The base class sets up first, and the player must be chosen before serving starts.
    Install();
    UseFixture(kHostPlayer);
    StartServing();
    // Without the variable, the programs are looked for below the current directory.
    const char* bin = std::getenv("FERROW_TEST_BIN");
    bin_ = std::filesystem::path(bin != nullptr ? bin : ".");
  }
  // ferrow-shell with `args`, its dialogs worked by `script`: exit code and standard output.
  std::pair<std::optional<int>, std::string> Shell(std::vector<std::string> args, const std::string& script) {
    WriteText(root_ / "script.txt", script);
    // The options go in front of the caller's arguments, which begin with the command, such as
    // invoke or ls.
    args.insert(args.begin(), {"--library", "pemmetcb", "--script", (root_ / "script.txt").string()});
    manager_test::ManagerProcess& run = StartProgram(bin_ / "tools" / "ferrow-shell" / "ferrow-shell", args);
    // Waits for the exit before the output is read, so the text is complete. If there is no exit
    // code the optional stays empty, and comparing it with 0 fails the test.
    const std::optional<int> code = run.Wait();
    return {code, run.Out()};
  }
  std::filesystem::path bin_;
};

// The refused OK leaves the dialog open, so the script can go on in it: 1010 is the year, 1012 the
// comment and 1113 the comment's check box.
TEST_F(TagToolsHostTest, TheTagEditorRefusesAYearOutOfRangeAndWritesOnlyTickedFields) {
  // 10000 is refused; then the comment is unticked (its new text stays unwritten) and the year saved.
  const auto run = Shell({"invoke", "/Audio Tracks", "Ann - First - 01 - One", "Properties (Edit Tag)"},
                         "text 1010 10000\nok\ntext 1010 1999\ntext 1012 new\nclick 1113\nok\n");
  EXPECT_EQ(run.first, 0);
  EXPECT_NE(run.second.find("== Edit Track Information ==\n[1153] check box [x] \"Title\"\n[1013] edit \"One\""),
            std::string::npos)
      << run.second;
  // The range message carries the Explorer's title, as every other box does.
  EXPECT_NE(run.second.find("[Pemmet Explorer] Please enter an integer between 0 and 9999."), std::string::npos)
      << run.second;
  // A new process lists the track: the year is now 1999 and the comment still "old". The size is
  // 3145728 / 1024 = 3,072 KB, and 200 seconds show as 3:20.
  const auto list = Shell({"ls", "/Audio Tracks"}, "");
  EXPECT_NE(list.second.find("Ann - First - 01 - One\t3,072 KB\tmp3\t3:20\t128 Kbps\t1999\tPop\told\n"), std::string::npos)
      << list.second;
}

TEST_F(TagToolsHostTest, ANumberWhoseValuesDifferIsTickedAndSetOnEveryTrack) {
  // The years differ (2001, 1999): the year starts unticked and empty; ticking it asks nothing.
  const auto run = Shell({"invoke", "/Audio Tracks", "Ann - First - 01 - One", "Ann - First - 02 - Two",
                          "Properties (Edit Tag)"},
                         "click 1114\ntext 1010 2005\nok\n");
  EXPECT_EQ(run.first, 0) << run.second;
  EXPECT_EQ(run.second.find("Please enter an integer"), std::string::npos) << run.second;
  const auto list = Shell({"ls", "/Audio Tracks"}, "");
  EXPECT_NE(list.second.find("Ann - First - 01 - One\t3,072 KB\tmp3\t3:20\t128 Kbps\t2005\t"), std::string::npos)
      << list.second;
  // The second track shows the small cases: 1000 bytes round down to 0 KB, 100 seconds are 1:40,
  // and the bit rate its description lacks shows as 0.
  EXPECT_NE(list.second.find("Ann - First - 02 - Two\t0 KB\tmp3\t1:40\t0 Kbps\t2005\t"), std::string::npos)
      << list.second;
  // Saved empty, a ticked number is still refused.
  const auto empty = Shell({"invoke", "/Audio Tracks", "Ann - First - 01 - One", "Ann - First - 02 - Two",
                            "Properties (Edit Tag)"},
                           "click 1111\nok\ncancel\n");
  // The refusal keeps the dialog open, so this script needs its final cancel to end the run.
  EXPECT_NE(empty.second.find("[Pemmet Explorer] Please enter an integer.\n"), std::string::npos) << empty.second;
}

TEST_F(TagToolsHostTest, AlbumsByThisArtistListsTheServicesAlbumsPageByPage) {
  album_test::LoopbackHttpServer server([](const std::string& path) -> album_test::HttpReply {
    // Matching both ampersands keeps a page such as 20 from passing for page 2.
    const bool second = path.find("&page=2&") != std::string::npos;
    return {200, std::string("<TotalPages>2</TotalPages>\n") +
                     (second ? "<ProductName>Third</ProductName>\n"
                             : "<ProductName>First</ProductName>\n<ReleaseDate>2001</ReleaseDate>\n"
                               "<Manufacturer>Label A</Manufacturer>\n<ProductName>Second</ProductName>\n")};
  });
  // The service settings go into the store the programs read, so they must be written before the
  // shell starts.
  SetDword("Alb_ServicePort", static_cast<uint32_t>(server.Port()));
  for (const auto& [name, text] : {std::pair{"Alb_ServiceHost", "127.0.0.1"}, std::pair{"Alb_AssociateTag", "vbqe-20"},
                                   std::pair{"Alb_DeveloperToken", "Q4VXN7TBRK2LWP"}}) {
    store_->Write(edition_.RegistryRoot, name, compat::SettingValue::MakeText(text));
  }
  const auto run = Shell({"invoke", "/Audio Tracks", "Ann - First - 01 - One", "Albums by this Artist..."},
                         "click 1178\nok\n");
  EXPECT_EQ(run.first, 0);
  EXPECT_NE(run.second.find("== Albums by 'Ann' =="), std::string::npos) << run.second;
  // An album without a date or label keeps its columns, left empty.
  EXPECT_NE(run.second.find("       0: First | 2001 | 1 | Label A\n       1: Second |  | 2 | \n"), std::string::npos)
      << run.second;
  // Album numbers follow the page and not the count received: pages are numbered in tens, so page
  // 2 starts at 11 although page 1 delivered only two albums.
  EXPECT_NE(run.second.find("       0: Third |  | 11 | \n[1128] button \"Prev Page\"\n[1250] text \"2/2\""),
            std::string::npos)
      << run.second;
  // One request for each page shown, the second sent only for the click on 1178.
  ASSERT_EQ(server.Paths().size(), 2u);
  EXPECT_EQ(server.Paths()[0], "/onca/xml3?t=vbqe-20&dev-t=Q4VXN7TBRK2LWP&ArtistSearch=Ann&mode=music&type=lite&page=1&f=xml");
}

}  // namespace
