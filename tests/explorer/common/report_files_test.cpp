/*
 * Checks the text reports that transfers leave on disk, from the bytes written to the way a user
 * opens them. A report object is begun, which writes the time line, then takes one line per write;
 * the tests read the file back and compare it byte for byte. That needs a fixed clock and time
 * zone, which the fixture sets up together with a temporary working folder. The opening tests go
 * through the scripted UI services, whose recorded calls show whether a file was handed to the
 * opener or a message box appeared instead.
 */
#include "explorer/common/report_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "compat/ui/ui_services.h"
#include "explorer/common/log_dialog.h"
#include "tests/explorer/explorer_world.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;

// 3 March 2006, 14:05:09 UTC.
constexpr std::time_t kAfternoon = 1141394709;

class ReportFilesTest : public ::testing::Test {
 protected:
  // The fixed time is formatted as local time, so the zone is pinned to UTC as well; without it
  // the expected time lines would depend on the machine.
  ReportFilesTest() : ui_(std::make_shared<compat::ScriptedUiServices>()), scopedUi_(ui_) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    SetReportClock([] { return kAfternoon; });
  }
  // The clock is a process-wide setting, so it is reset here or later tests would still see the
  // fixed time.
  ~ReportFilesTest() override { SetReportClock(nullptr); }

  // A new folder for each test means that no report exists at its start, which the tests of a
  // missing log file rely on.
  World world_;
  std::shared_ptr<compat::ScriptedUiServices> ui_;
  compat::ScopedUiServices scopedUi_;
};

TEST_F(ReportFilesTest, TimeLineUsesTwelveHourClockAndTwoBlanksBeforeTheDate) {
  EXPECT_EQ(FormatReportTime(kAfternoon), "02:05:09 PM  2006-03-03");
  // Hours 0 and 12 both print as 12 and differ in AM or PM alone. This value is midnight, the next
  // one is 43200 seconds later, and kAfternoon is 7509 seconds after noon, hence 02:05:09 PM.
  EXPECT_EQ(FormatReportTime(1141344000), "12:00:00 AM  2006-03-03");
  EXPECT_EQ(FormatReportTime(1141387200), "12:00:00 PM  2006-03-03");
}

TEST_F(ReportFilesTest, ReportIsTheTimeLineThenOneCrLfLinePerWrite) {
  TransferLogFile log;
  ASSERT_EQ(log.Begin(), 1);
  log.WriteString("Processing /music/a.mp3...complete.");
  log.WriteString("");
  // A lone line feed becomes CR LF, an existing CR LF is not doubled, and the end of the string
  // gets its own CR LF, so this one write gives three lines.
  log.WriteString("resolved to /x.\nnext\r\nlast");
  log.Close();
  EXPECT_EQ(World::Read(GetTransferLogPath()),
            "02:05:09 PM  2006-03-03\r\n"
            "Processing /music/a.mp3...complete.\r\n"
            "\r\n"
            "resolved to /x.\r\nnext\r\nlast\r\n");
}

TEST_F(ReportFilesTest, EachLineIsReadableBeforeTheReportIsClosed) {
  ExpansionLogFile log;
  ASSERT_EQ(log.Begin(), 1);
  log.WriteString("1 directories detected at top-level.");
  EXPECT_EQ(World::Read(log.Path()), "02:05:09 PM  2006-03-03\r\n1 directories detected at top-level.\r\n");
  log.WriteString("Recursion enabled.");
  // The sizes include each CR LF: 23 + 2 for the time line, 36 + 2 for the first message and 18 +
  // 2 for the second.
  EXPECT_EQ(World::Read(log.Path()).size(), 25u + 38u + 20u);
}

TEST_F(ReportFilesTest, BeginReplacesTheOldReportEvenWhileAViewerHoldsItOpen) {
  const std::string path = GetExpansionListPath();
  World::Write(path, std::string(5000, 'x'));
  // This descriptor stays on the file as it was before Begin. Seeing the new text through it shows
  // that the same file is emptied and rewritten; a new file renamed into place would leave the
  // viewer with the old 5000 bytes.
  const int viewer = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(viewer, 0);
  ExpansionListFile list;
  ASSERT_EQ(list.Begin(), 1);
  list.WriteString("/music/a.mp3");
  // Larger than the old content, so leftover bytes behind the 39 new ones would be read too and
  // fail the comparison.
  char buffer[6000];
  const ssize_t n = ::pread(viewer, buffer, sizeof buffer, 0);
  ::close(viewer);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "02:05:09 PM  2006-03-03\r\n/music/a.mp3\r\n");
}

TEST_F(ReportFilesTest, AReportThatWasNotStartedSwallowsEveryLine) {
  TempFile notStarted((world_.Root() / "never.txt").string());
  notStarted.WriteString("lost");
  EXPECT_FALSE(fs::exists(world_.Root() / "never.txt"));

  TempFile unopenable((world_.Root() / "no-such-folder" / "r.txt").string());
  // Begin returns 0 when the file cannot be opened, here because its folder is missing, and writes
  // after that are dropped without an error.
  EXPECT_EQ(unopenable.Begin(), 0);
  unopenable.WriteString("lost");
  EXPECT_FALSE(unopenable.IsOpen());
}

TEST_F(ReportFilesTest, ReportsLieInTheReportsFolderOfTheWorkingFolder) {
  const std::pair<std::string, const char*> paths[] = {
      {GetExpansionLogPath(), "_exlog.txt"}, {GetExpansionListPath(), "_explist.txt"},
      {GetTransferLogPath(), "_txlog.txt"},  {GetTagWriteBackLogPath(), "_twblog.txt"},
      {GetSyncLogPath(), "_synclog.txt"},    {GetOutlookSyncLogPath(), "_outlsynclog.txt"},
  };
  const fs::path reports = world_.Root() / "cache" / ("$" + theEdition.ExplorerTitle + "$") / "reports";
  // The folder is already there although no report has been begun in this test.
  EXPECT_TRUE(fs::is_directory(reports));
  for (const auto& [path, name] : paths) EXPECT_EQ(path, (reports / name).string());
  EXPECT_EQ(TagWriteBackLogFile().Path(), GetTagWriteBackLogPath());
  EXPECT_EQ(OutlookSyncLogFile().Path(), GetOutlookSyncLogPath());
}

TEST_F(ReportFilesTest, OpeningAReportHandsItToTheOpenerOrSaysItIsMissing) {
  EXPECT_FALSE(OpenReportFile(GetSyncLogPath()));
  TransferLogFile log;
  log.Begin();
  EXPECT_TRUE(OpenReportFile(GetTransferLogPath()));
  // Boxes and shell opens share one list in call order, so the refused open comes first and the
  // successful one second.
  const auto calls = ui_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, compat::ScriptedUiServices::Kind::kMessageBox);
  EXPECT_EQ(calls[0].text, "Could not find log file.");
  EXPECT_EQ(calls[0].flags, compat::kMbIconInformation);
  EXPECT_EQ(calls[1].kind, compat::ScriptedUiServices::Kind::kShellOpen);
  EXPECT_EQ(calls[1].text, GetTransferLogPath());
  EXPECT_EQ(calls[1].caption, "");
}

TEST_F(ReportFilesTest, LogPageShowsFiveButtonsEachFollowedByItsDescription) {
  const compat::DialogTemplate templ = LogDialogTemplate();
  EXPECT_EQ(templ.id, 548);
  EXPECT_EQ(templ.caption, "Transfer Logs");
  ASSERT_EQ(templ.controls.size(), 11u);
  EXPECT_EQ(templ.controls[0].caption, "View logs from the last transfer:");
  const std::tuple<int, const char*, const char*> rows[] = {
      {1047, "Filelist Build Log",
       "Log of the filelist build process. Details on directory recursion and playlist analysis."},
      {1048, "Transfer Filelist",
       "The final list of files to be transferred, generated by the filelist build process."},
      {1049, "Transfer Log", "Log of the transfer itself."},
      {1050, "Tag WriteBack Log", "Log of tag write-back to PC files during Advanced Transfer Management."},
      {1134, "Tandrel Log", "Log of the Tandrel analysis process.  See transfer log for actual transfer details."},
  };
  for (size_t i = 0; i < 5; ++i) {
    const auto& [id, caption, description] = rows[i];
    // Control 0 is the heading, then buttons and descriptions alternate: row 4 has its button at
    // index 9 and its description at 10, which makes 11 controls.
    EXPECT_EQ(templ.controls[1 + 2 * i].id, id);
    EXPECT_EQ(templ.controls[1 + 2 * i].kind, compat::ControlClass::kButton);
    EXPECT_EQ(templ.controls[1 + 2 * i].caption, caption);
    EXPECT_EQ(templ.controls[2 + 2 * i].caption, description);
  }
}

TEST_F(ReportFilesTest, LogPageButtonsOpenTheirReports) {
  CLogDlg page;
  page.Create();
  page.Click(kSyncLogButton);  // no synchronisation analysis ever ran
  // The temporary is destroyed at the end of the statement, but the file it began stays on disk
  // for the button to find.
  TransferLogFile().Begin();
  ExpansionLogFile().Begin();
  page.Click(kTransferLogButton);
  page.Click(kFileListBuildLogButton);
  const auto calls = ui_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].text, "Could not find log file.");
  EXPECT_EQ(calls[1].text, GetTransferLogPath());
  EXPECT_EQ(calls[2].text, GetExpansionLogPath());
}

}  // namespace
