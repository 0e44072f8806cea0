/*
 * Drives the transfer dialog through whole runs without a real window system, device or clock, and
 * checks what its controls, flags and counters show. A run goes from PrepareRun, which resets the
 * state, through BeginUpload, progress and EndUpload for each file, to FinishRun, which shows the
 * summary and may wait for a close. The tests play both the engine, by setting the dialog's public
 * fields, and the Manager, by sending window messages. Time is a number the tests set, so elapsed
 * time, remaining time and throughput can be checked exactly.
 */
#include "explorer/transfer/transfer_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "compat/ui/console_front.h"
#include "compat/ui/menu.h"
#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/util/edition.h"
#include "core/util/version.h"
#include "explorer/common/report_files.h"
#include "explorer/transcode/transcode_event.h"
#include "explorer/transfer/speed_report.h"
#include "tests/explorer/explorer_world.h"
#include "testsupport/memory_device.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;
using compat::ScriptedUiServices;

// Gives each test a created dialog on a fake window system, with scripted UI services that record
// calls and a clock that stands still until the test moves it.
class TransferDialogTest : public ::testing::Test {
 protected:
  // The clock is set before Create so that the dialog reads the test's time from the start.
  TransferDialogTest() {
    dialog_.SetTickClock([this] { return now_; });
    EXPECT_TRUE(dialog_.Create());
  }
  // The window goes while the fakes it was created on still exist, since the members are destroyed
  // after this body. The menu picker is reset so that one installed by a test does not reach the
  // next.
  ~TransferDialogTest() override {
    dialog_.DestroyWindow();
    compat::SetMenuPicker(nullptr);
  }

  // Delivers a message the way the Manager does and returns the dialog's answer. An unanswered
  // message fails the test, so a returned 0 is a real answer.
  int32_t Send(uint32_t message, uint32_t wParam, int32_t lParam = 0) {
    const compat::SendResult result =
        windows_.SendMessage(dialog_.Window(), message, wParam, lParam, explorer_test::kFarTooLate);
    EXPECT_TRUE(result.Answered());
    return result.value;
  }
  std::string Text(int id) const { return dialog_.GetItemText(id); }
  // A run of `files` files begun at 0 ms, its first upload, of `size` bytes, begun then too.
  void BeginFirstUpload(int32_t files, int64_t size) {
    // PrepareRun comes first because it resets the counters; the start tick and file number set
    // before it would not be reliable. FileNumber counts from 1 once a file is under way.
    dialog_.PrepareRun("Transferring to Device", "", files);
    now_ = 0;
    dialog_.RunStartTick = 0;
    dialog_.BeginUpload(size);
    dialog_.FileNumber = 1;
  }
  bool Enabled(int id) { return dialog_.GetControl(id)->enabled; }
  // Picks out the requests to open a file or address, leaving aside other recorded calls such as
  // message boxes.
  std::vector<ScriptedUiServices::Call> Opened() const {
    std::vector<ScriptedUiServices::Call> opened;
    for (const auto& call : ui_->Calls())
      if (call.kind == ScriptedUiServices::Kind::kShellOpen) opened.push_back(call);
    return opened;
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse, so the dialog, which holds a reference to the device, is built after the device and
  // the fakes and goes before them.
  World world_;
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scopedWindows_{windows_};
  std::shared_ptr<ScriptedUiServices> ui_ = std::make_shared<ScriptedUiServices>();
  compat::ScopedUiServices scopedUi_{ui_};
  MemoryDevice device_;
  CTransferDialog dialog_{device_};
  // Milliseconds. The dialog's clock reads this variable at each call, so assigning to it moves
  // time for the dialog at once.
  int64_t now_ = 0;
};

TEST_F(TransferDialogTest, TemplateStartsWithItsTextsAndOnlyCancelEnabled) {
  EXPECT_EQ(dialog_.Template().id, 511);
  EXPECT_EQ(Text(kCurrentFileText), "Preparing to transfer...");
  EXPECT_EQ(Text(kFileNumberText), "Processing file 0/0.");
  EXPECT_EQ(Text(kThroughputText), "");  // nothing measured yet
  EXPECT_EQ(Text(kElapsedText), "0:00");
  EXPECT_EQ(Text(kTransferredCount), "0");
  EXPECT_EQ(Text(kCancelTransferButton), "Cancel");
  for (int id : {kCloseButton, kViewLogsButton, kCompareResultsButton, kPostResultsButton}) EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_TRUE(Enabled(kCancelTransferButton));
  EXPECT_NE(dialog_.Window(), compat::kNoWindow);
  EXPECT_EQ(TransferLogMenu().Lines(),
            (std::vector<std::string>{"Transfer Log", "-", "Filelist Build Log", "Transfer Filelist", "-", "Tag WriteBack Log"}));
}

TEST_F(TransferDialogTest, PrepareAndShowTheCurrentFile) {
  // Leftovers of an earlier run, which PrepareRun must set back to 0.
  dialog_.CompletedCount = 9;
  dialog_.BytesCompleted = 5;
  dialog_.PrepareRun("Transferring to Device", "You can drop more files onto this dialog box during the transfer.", 12);
  EXPECT_EQ(dialog_.Caption(), "Transferring to Device");
  EXPECT_EQ(Text(kInformationText), "You can drop more files onto this dialog box during the transfer.");
  EXPECT_EQ(Text(kCurrentFileText), "Setting up transfer...");
  // The text already names file 1 although FileNumber is still 0, because the engine raises the
  // number only when the first upload begins.
  EXPECT_EQ(Text(kFileNumberText), "Processing file 1/12.");
  // The overall bar counts tenths of a percent, so 125 stands for 12.5%. The gauge counts whole
  // Mbit/s and ends at 50.
  EXPECT_EQ(dialog_.GetControl(kOverallBar)->rangeMax, 1000);
  EXPECT_EQ(dialog_.GetControl(kThroughputGauge)->rangeMax, 50);
  EXPECT_EQ(dialog_.CompletedCount, 0);
  EXPECT_EQ(dialog_.BytesCompleted, 0);
  EXPECT_EQ(dialog_.FileCount, 12);
  EXPECT_EQ(dialog_.FileNumber, 0);

  // Five different values, so that a count shown in the wrong control is noticed.
  dialog_.CompletedCount = 3;
  dialog_.SkippedForTagCount = 1;
  dialog_.AlreadyPresentCount = 2;
  dialog_.TagsFilledCount = 4;
  dialog_.PlaylistsCreatedCount = 5;
  // A position left by the previous file; ShowCurrentFile has to take the bar back to 0.
  dialog_.SetPos(kFileBar, 70);
  dialog_.ShowCurrentFile("01 intro.mp3");
  EXPECT_EQ(Text(kCurrentFileText), "01 intro.mp3");
  EXPECT_EQ(dialog_.GetPos(kFileBar), 0);
  const std::vector<std::string> counts = {Text(1088), Text(1089), Text(1090), Text(1091), Text(1092)};
  EXPECT_EQ(counts, (std::vector<std::string>{"3", "1", "2", "4", "5"}));
}

// Progress and completion as the Manager sends them, with the engine's bookkeeping between files.
TEST_F(TransferDialogTest, ProgressMessagesGiveExactBarsTimesAndThroughput) {
  // Four files, so each one is worth 250 of the overall bar's 1000 steps.
  dialog_.PrepareRun("Transferring to Device", "", 4);
  // The run starts 200 ms before its first upload. Elapsed and remaining time count from here,
  // throughput only from the start of an upload.
  dialog_.RunStartTick = 1000;
  // Does what the engine does before it hands over a file: starts the upload's timing, raises the
  // file number and marks the wait that the completion message ends.
  const auto startUpload = [&](int64_t at, int64_t size) {
    now_ = at;
    dialog_.BeginUpload(size);
    dialog_.FileNumber += 1;
    dialog_.WaitingFlag = true;
  };
  const auto finishUpload = [&] { dialog_.EndUpload(true); };
  // One progress message and everything the dialog must show after it. The hundredths field is the
  // throughput in hundredths of a Mbit/s, the same figure as the text without its point.
  struct Step {
    int64_t at;
    uint32_t percent;
    int fileBar;
    int overallBar;
    const char* title;
    const char* fileNumber;
    const char* throughput;
    int gauge;
    int64_t hundredths;
    const char* elapsed;
    const char* remaining;
  };
  const auto check = [&](const Step& s, uint32_t message) {
    SCOPED_TRACE(s.at);
    now_ = s.at;
    // The answer 0 tells the Manager to go on; a cancelled run answers -1.
    EXPECT_EQ(Send(message, s.percent), 0);
    EXPECT_EQ(dialog_.GetPos(kFileBar), s.fileBar);
    EXPECT_EQ(dialog_.GetPos(kOverallBar), s.overallBar);
    EXPECT_EQ(dialog_.Caption(), s.title);
    EXPECT_EQ(Text(kFileNumberText), s.fileNumber);
    EXPECT_EQ(Text(kThroughputText), s.throughput);
    EXPECT_EQ(dialog_.GetPos(kThroughputGauge), s.gauge);
    EXPECT_EQ(dialog_.LastThroughput, s.hundredths);
    EXPECT_EQ(Text(kElapsedText), s.elapsed);
    EXPECT_EQ(Text(kRemainingText), s.remaining);
  };

  startUpload(1200, 4000000);
  // No byte sent yet: no throughput, and no remaining time while the overall bar is at 0.
  check({1800, 0, 0, 0, "0% Transferring to Device", "Processing file 1/4.", "", 0, 0, "0:00", ""},
        kKernelProgressMessage);
  // Half of 4,000,000 bytes in the 2000 ms since 1200 is 16,000,000 bits in 2 s, thus 8.00 Mbit/s.
  // The elapsed 2200 ms count as 2 whole seconds, and with 125 of 1000 done the rest takes 2 * 875
  // / 125 = 14 s. The title cuts 12.5% to 12%.
  check({3200, 50, 50, 125, "12% Transferring to Device", "Processing file 1/4.", "8.00 Mbit/s", 8, 800, "0:02", "0:14"},
        kKernelProgressMessage);
  // The second progress message is handled exactly like the first.
  check({5200, 100, 100, 250, "25% Transferring to Device", "Processing file 1/4.", "8.00 Mbit/s", 8, 800, "0:04", "0:12"},
        kKernelProgressMessage2);
  // The completion carries the new file's id in wParam and the result code in lParam, where 0
  // means success.
  EXPECT_EQ(Send(kKernelDoneMessage, 77, 0), 0);
  EXPECT_FALSE(dialog_.WaitingFlag);
  finishUpload();

  // The second file starts a minute later; the time between uploads does not count for throughput.
  startUpload(64000, 1000000);
  // Bytes and times add up over both uploads: 4,300,000 bytes in 4000 + 3000 ms give 4.91 Mbit/s,
  // which the gauge cuts to 4. The overall bar has one full file and 30% of the next, (100 + 30) *
  // 10 / 4 = 325, and the remaining time is 66 * 675 / 325 = 137 s.
  check({67000, 30, 30, 325, "32% Transferring to Device", "Processing file 2/4.", "4.91 Mbit/s", 4, 491, "1:06",
         "2:17"},
        kKernelProgressMessage);
  EXPECT_EQ(Send(kKernelDoneMessage2, 78, 0), 0);
  EXPECT_EQ(dialog_.Results, (std::vector<KernelId>{KernelId(77), KernelId(78)}));

  // A failed completion ends the wait but is not recorded.
  startUpload(68000, 1000);
  dialog_.OnProgress(250);  // past 100 counts as 100
  EXPECT_EQ(dialog_.GetPos(kFileBar), 100);
  // Three files of four, so the excess over 100 does not spill into the fourth.
  EXPECT_EQ(dialog_.GetPos(kOverallBar), 750);
  // The code has its top bit set and so is negative as an int32_t, which marks a failure. The
  // dialog keeps the last code but adds no id to Results.
  EXPECT_EQ(Send(kKernelDoneMessage, 0, static_cast<int32_t>(0x80004005u)), 0);
  EXPECT_FALSE(dialog_.WaitingFlag);
  EXPECT_EQ(dialog_.LastDoneWord, 0u);
  EXPECT_EQ(dialog_.LastDoneResult, static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(dialog_.Results, (std::vector<KernelId>{KernelId(77), KernelId(78)}));
}

// The throughput is the bytes of the completed uploads over the milliseconds they took, as the engine
// reports each file (its upload begun and ended, then the file's progress at 100); shorter uploads
// than a second count, the time between uploads and failed uploads do not, and nothing is shown
// before something was measured.
TEST_F(TransferDialogTest, ThroughputIsTheBytesSentOverTheTimeTheyTook) {
  // One file as the engine reports it: its bytes, how long the upload took and whether it
  // succeeded.
  struct Upload {
    int64_t size;
    int64_t ms;
    bool completed;
  };
  struct Case {
    const char* name;
    std::vector<Upload> uploads;
    const char* shown;
    int64_t hundredths;
    int gauge;
  };
  // The figures are cut, not rounded: 3,000,000 bytes in 7000 ms are 3.428 Mbit/s and show as
  // 3.42. In the first case 1,500,000 bytes in 1200 ms give 10.00. An upload of 0 ms leaves no
  // time to divide by, so nothing is shown.
  const std::vector<Case> cases = {
      {"three files under a second each", {{500000, 400, true}, {500000, 400, true}, {500000, 400, true}},
       "10.00 Mbit/s", 1000, 10},
      {"one slow file", {{3000000, 7000, true}}, "3.42 Mbit/s", 342, 3},
      {"a failed upload's time is left out", {{1000000, 800, true}, {5000000, 3000, false}}, "10.00 Mbit/s", 1000, 10},
      {"a file taken in no measurable time", {{1000000, 0, true}}, "", 0, 0},
      {"only failed uploads", {{1000000, 900, false}}, "", 0, 0},
      {"nothing sent", {}, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now_ = 10000;
    dialog_.PrepareRun("Transferring to Device", "", static_cast<int32_t>(c.uploads.size()));
    dialog_.RunStartTick = now_;
    for (const Upload& upload : c.uploads) {
      now_ += 60000;  // the pause before each file does not count
      dialog_.BeginUpload(upload.size);
      now_ += upload.ms;
      // The upload is ended before its progress of 100 is reported, as the engine does it. The
      // progress must then neither count the file a second time nor bring back the bytes of a
      // failed one.
      dialog_.EndUpload(upload.completed);
      ++dialog_.FileNumber;
      dialog_.OnProgress(100);
      EXPECT_FALSE(dialog_.UploadInCourse);
    }
    EXPECT_EQ(Text(kThroughputText), c.shown);
    // Finishing must leave the measured figure as it was. The argument true makes the dialog close
    // by itself, so the call does not wait for anyone.
    dialog_.FinishRun(true);
    EXPECT_EQ(Text(kThroughputText), c.shown);
    EXPECT_EQ(dialog_.LastThroughput, c.hundredths);
    EXPECT_EQ(dialog_.GetPos(kThroughputGauge), c.gauge);
  }

  // During an upload its share counts: a quarter of 4 MB after half a second.
  BeginFirstUpload(1, 4000000);
  EXPECT_EQ(Text(kThroughputText), "");
  // A quarter of 4,000,000 bytes is 8,000,000 bits, and in half a second that makes 16 Mbit/s.
  now_ = 500;
  dialog_.OnProgress(25);
  EXPECT_EQ(Text(kThroughputText), "16.00 Mbit/s");
  // A new run shows nothing until it measured something itself.
  dialog_.EndUpload(false);
  dialog_.PrepareRun("Transferring to Device", "", 1);
  EXPECT_EQ(Text(kThroughputText), "");
  EXPECT_EQ(dialog_.LastThroughput, 0);
}

// While the Manager does not answer, the elapsed time goes on and the remaining time shows nothing: the
// progress that would tell it has stopped. Once the Manager answers, the progress tells it again.
TEST_F(TransferDialogTest, TheRemainingTimeShowsNothingWhileTheManagerIsSilent) {
  BeginFirstUpload(2, 1000);
  EXPECT_EQ(Text(kRemainingText), "");
  now_ = 2000;
  // Half of the first of two files puts the overall bar at 250, so 2 s elapsed leave 2 * 750 / 250
  // = 6 s.
  dialog_.OnProgress(50);
  EXPECT_EQ(Text(kRemainingText), "0:06");
  const std::string silence = "Pemmet Manager (pid 7) does not answer: it is stopped";
  dialog_.ShowManagerSilence(silence);
  EXPECT_EQ(dialog_.Caption(), silence + ".");
  EXPECT_EQ(Text(kRemainingText), "");
  // The timer message alone brings the elapsed time up to date; it must not bring back the
  // remaining time during the silence.
  now_ = 9000;
  Send(compat::kWmTimer, 1);
  EXPECT_EQ(Text(kElapsedText), "0:09");
  EXPECT_EQ(Text(kRemainingText), "");
  // An empty text ends the silence. The remaining time returns only with the next progress: 300 of
  // 1000 after 9 s leaves 9 * 700 / 300 = 21 s.
  dialog_.ShowManagerSilence({});
  dialog_.OnProgress(60);
  EXPECT_EQ(Text(kRemainingText), "0:21");
  dialog_.EndUpload(false);
}

TEST_F(TransferDialogTest, ProgressOfARunWithoutFilesDividesByNothing) {
  // The file count is the divisor of the overall bar, so 0 needs its own path: the bar stays at 0
  // and the answer is still 0.
  dialog_.PrepareRun("Transferring to Device", "", 0);
  EXPECT_EQ(dialog_.OnProgress(40), 0);
  EXPECT_EQ(dialog_.GetPos(kOverallBar), 0);
  EXPECT_EQ(dialog_.Caption(), "0% Transferring to Device");
}

TEST_F(TransferDialogTest, CancelIsAnsweredUntilTheCompletionArrives) {
  dialog_.PrepareRun("Transferring to Device", "", 2);
  dialog_.FileNumber = 1;
  // Set as if an upload were under way. Cancelling does not end this wait; only the completion
  // message does, whether or not the file got through.
  dialog_.WaitingFlag = true;
  dialog_.OnProgress(20);
  dialog_.Click(kCancelTransferButton);
  EXPECT_TRUE(dialog_.CancelFlag);
  EXPECT_EQ(Text(kCancelTransferButton), "Wait...");
  EXPECT_FALSE(Enabled(kCancelTransferButton));
  // The answer -1 is how the Manager learns of the cancel, so both progress messages have to give
  // it.
  EXPECT_EQ(Send(kKernelProgressMessage, 60), -1);
  EXPECT_EQ(Send(kKernelProgressMessage2, 70), -1);
  EXPECT_EQ(dialog_.GetPos(kFileBar), 20);  // nothing shown once cancelled
  EXPECT_TRUE(dialog_.WaitingFlag);
  // A file that completes after the cancel is on the device all the same, so its id is still
  // recorded.
  EXPECT_EQ(Send(kKernelDoneMessage, 12, 0), 0);
  EXPECT_FALSE(dialog_.WaitingFlag);
  EXPECT_EQ(dialog_.Results, std::vector<KernelId>{KernelId(12)});
  EXPECT_EQ(Text(kCancelTransferButton), "Wait...");
  // The next run starts with Cancel usable again.
  dialog_.PrepareRun("Transferring to Device", "", 1);
  EXPECT_FALSE(dialog_.CancelFlag);
  EXPECT_EQ(Text(kCancelTransferButton), "Cancel");
  EXPECT_TRUE(Enabled(kCancelTransferButton));
}

TEST_F(TransferDialogTest, FinishRunTextsAndButtons) {
  // The edition's kind decides the closing title and whether results can be posted.
  const struct {
    int kind;
    const char* title;
    bool post;
  } kinds[] = {{1, "Transfer complete.", true}, {2, "Transfer complete.", false}, {9, "Import complete.", false}};
  for (const auto& k : kinds) {
    theEdition.Kind = k.kind;
    dialog_.PrepareRun("Transferring to Device", "", 3);
    dialog_.CompletedCount = 2;
    dialog_.PlaylistsCreatedCount = 1;
    dialog_.SetItemText(kCurrentFileText, "b.mp3");
    // FinishRun(false) waits for a close, so one is put in the queue beforehand; without it the
    // call would have nothing to end its wait.
    windows_.PostMessage(dialog_.Window(), compat::kWmClose, 0, 0);
    dialog_.FinishRun(false);
    EXPECT_TRUE(dialog_.Closed);
    EXPECT_EQ(dialog_.Caption(), k.title);
    EXPECT_EQ(Text(kFileNumberText), "Processing complete.");
    EXPECT_EQ(Text(kCurrentFileText), "");
    // The counts say 2 of 3 files, but a run that was not broken off ends with both bars full.
    EXPECT_EQ(dialog_.GetPos(kOverallBar), 1000);
    EXPECT_EQ(dialog_.GetPos(kFileBar), 100);
    EXPECT_EQ(Text(kTransferredCount), "2");
    EXPECT_EQ(Text(kPlaylistsCreatedCount), "1");
    EXPECT_FALSE(Enabled(kCancelTransferButton));
    EXPECT_TRUE(Enabled(kCloseButton));
    EXPECT_TRUE(Enabled(kViewLogsButton));
    EXPECT_TRUE(Enabled(kCompareResultsButton));
    EXPECT_EQ(Enabled(kPostResultsButton), k.post) << k.kind;
  }

  // A run that broke off says so and how many files were not sent; its bars stay where the run stopped
  // and nothing is said to remain.
  dialog_.PrepareRun("Transferring to Device", "", 3);
  // The state the engine leaves when the Manager ends in the middle of a run. The bar positions
  // are set by hand to values that FinishRun would visibly change if it filled the bars. The
  // reason has no full stop, as the dialog adds it.
  dialog_.FileNumber = 1;
  dialog_.CompletedCount = 1;
  dialog_.SetPos(kOverallBar, 333);
  dialog_.SetPos(kFileBar, 40);
  dialog_.RunBroken = dialog_.ManagerEnded = true;
  dialog_.NotSentCount = 2;
  dialog_.NotSentReason = theEdition.ManagerTitle + " ended during the transfer";
  windows_.PostMessage(dialog_.Window(), compat::kWmClose, 0, 0);
  dialog_.FinishRun(false);
  EXPECT_EQ(dialog_.Caption(), "Transfer broken off: " + theEdition.ManagerTitle + " ended.");
  EXPECT_EQ(Text(kFileNumberText), "Broken off: 2 not sent: " + theEdition.ManagerTitle + " ended during the transfer.");
  EXPECT_EQ(dialog_.GetPos(kOverallBar), 333);
  EXPECT_EQ(dialog_.GetPos(kFileBar), 40);
  EXPECT_EQ(Text(kRemainingText), "");
  EXPECT_TRUE(Enabled(kCloseButton));
}

// Whether the finished dialog waits for Close: a close posted beforehand is taken only by a wait.
TEST_F(TransferDialogTest, AutoCloseMatrix) {
  int problemKind = 0;
  for (uint32_t setting : {0u, 1u}) {
    for (bool flag : {false, true}) {
      // Only the value 1 keeps the dialog open on problems; 2 is included to show that other
      // values do not.
      for (uint32_t stayOpen : {0u, 1u, 2u}) {
        // Kind 0 is a run without problems; the others each raise one of the three skip counts.
        for (problemKind = 0; problemKind < 4; ++problemKind) {
          SCOPED_TRACE(testing::Message() << "auto " << setting << " flag " << flag << " stay " << stayOpen
                                          << " problem " << problemKind);
          world_.SetNumber("Gen_Tx_AutoCloseDialog", setting);
          world_.SetNumber("Gen_Tx_DialogStayOpenOnSkips", stayOpen);
          dialog_.PrepareRun("Transferring to Device", "", 2);
          if (problemKind == 1) dialog_.SkippedForTagCount = 1;
          if (problemKind == 2) dialog_.AlreadyPresentCount = 1;
          if (problemKind == 3) dialog_.OtherSkippedCount = 1;
          windows_.PostMessage(dialog_.Window(), compat::kWmClose, 0, 0);
          dialog_.FinishRun(flag);
          // Closing by itself needs the setting or the caller's flag, and is overruled when
          // staying open is set to 1 and something was skipped. For example, auto 1 with stay 1
          // and problem 2 waits, while the same with problem 0 does not.
          const bool closesItself = (setting != 0 || flag) && !(stayOpen == 1 && problemKind != 0);
          EXPECT_EQ(dialog_.Closed, !closesItself);
          // Takes the unused close out of the queue, since otherwise the next round's wait would
          // find two.
          windows_.PumpMessages();  // a close the dialog did not wait for
        }
      }
    }
  }
}

// Shown on a console: a line per finished file, the progress in the status line, the summary at the
// end. The finished dialog waits for the user at a terminal and closes by itself without one, whatever
// "Gen_Tx_AutoCloseDialog" says.
TEST_F(TransferDialogTest, OnAConsoleTheFinishedDialogWaitsOnlyForAUser) {
  struct Case {
    const char* input;
    bool user;
  };
  // Without a user the dialog closes whatever the input holds. With one, "show" does not close it
  // but the empty line after it does, and input that ends at once closes it too.
  for (const Case& c : {Case{"", false}, Case{"close\n", false}, Case{"show\n\n", true}, Case{"", true}}) {
    SCOPED_TRACE(testing::Message() << '"' << c.input << "\" user " << c.user);
    std::istringstream in(c.input);
    std::ostringstream out;
    compat::SetModalFront(std::make_shared<compat::ConsoleFront>(in, out, c.user));
    dialog_.Show();
    dialog_.PrepareRun("Transferring to Device", "", 2);
    dialog_.FileNumber = 1;
    // 40% of the first of two files is 20% of the run, the figure in the status line below.
    dialog_.OnProgress(40);
    dialog_.ShowFileResult("/music/a.mp3", "File is audio...starting transfer...complete.");
    dialog_.CompletedCount = 1;
    dialog_.FinishRun(false);
    EXPECT_TRUE(dialog_.Closed);
    const std::string shown = out.str();
    EXPECT_NE(shown.find("== Transfer Manager ==\nTransferring to Device\n20% Transferring to Device\n"
                         "a.mp3: File is audio...starting transfer...complete.\nTransfer complete.\n"),
              std::string::npos)
        << shown;
    // The end is the one summary line, not the controls.
    EXPECT_NE(shown.find("Transfer complete.\n1 sent, 0 skipped, 0 failed, 0 playlists made\n"), std::string::npos)
        << shown;
    // The hint on how to close belongs to the wait, so it must appear exactly when a user is
    // there.
    EXPECT_EQ(shown.find("Enter or \"close\" closes the dialog.") != std::string::npos, c.user) << shown;
    // The next round needs a fresh window, as each one shows the dialog on a new console front
    // with its own streams.
    dialog_.DestroyWindow();
    EXPECT_FALSE(dialog_.Shown());
    dialog_.Create();
  }
  // The front refers to streams that are local to the loop, so it must not stay installed after
  // it.
  compat::SetModalFront(nullptr);
}

// Escape (Ctrl-C on a console) is Cancel while the run goes, and nothing once it is over.
TEST_F(TransferDialogTest, EscapeCancelsTheRun) {
  dialog_.PrepareRun("Transferring to Device", "", 2);
  // While the run goes, Escape has the same effect as a click on Cancel.
  dialog_.PressEscape();
  EXPECT_TRUE(dialog_.CancelFlag);
  EXPECT_EQ(Text(kCancelTransferButton), "Wait...");
  dialog_.PrepareRun("Transferring to Device", "", 2);
  dialog_.FinishRun(true);
  dialog_.PressEscape();
  EXPECT_FALSE(dialog_.CancelFlag);
  EXPECT_TRUE(dialog_.IsOpen());
}

TEST_F(TransferDialogTest, LogMenuOpensTheReports) {
  compat::ScriptedMenuPicker picker;
  picker.Install();
  dialog_.FinishRun(true);
  // The choice is queued before the click because the menu asks for it while the click is being
  // handled.
  picker.Queue(kExpansionLogCommand);
  dialog_.Click(kViewLogsButton);
  ASSERT_EQ(picker.Shown().size(), 1u);
  EXPECT_EQ(picker.Shown()[0].Lines(), TransferLogMenu().Lines());
  ASSERT_EQ(ui_->MessageBoxes().size(), 1u);
  EXPECT_EQ(ui_->MessageBoxes()[0].text, "Could not find log file.");
  EXPECT_TRUE(Opened().empty());

  // Creates the transfer log, so that this one command finds a file to open while the other two
  // still find none.
  TransferLogFile log;
  ASSERT_EQ(log.Begin(), 1);
  log.Close();
  // The command can also arrive without the menu, and takes the same path.
  Send(compat::kWmCommand, kTransferLogCommand);
  ASSERT_EQ(Opened().size(), 1u);
  EXPECT_EQ(Opened()[0].text, GetTransferLogPath());
  // A choice of 0 opens nothing and shows no message, so the three message boxes below are the
  // first one and those of the two commands that follow.
  picker.Queue(0);  // dismissed
  dialog_.Click(kViewLogsButton);
  for (int command : {kExpansionListCommand, kTagWriteBackLogCommand}) Send(compat::kWmCommand, command);
  EXPECT_EQ(Opened().size(), 1u);
  EXPECT_EQ(ui_->MessageBoxes().size(), 3u);
}

TEST_F(TransferDialogTest, CloseButtonAndCloseBoxSetTheClosedFlag) {
  dialog_.FinishRun(true);
  EXPECT_FALSE(dialog_.Closed);
  dialog_.Click(kCloseButton);
  EXPECT_TRUE(dialog_.Closed);
  // Put back so that the close box has to set the flag by itself.
  dialog_.Closed = false;
  dialog_.Close();
  EXPECT_TRUE(dialog_.Closed);
  EXPECT_TRUE(dialog_.IsOpen());  // only the Send-To entry ends the dialog
}

TEST_F(TransferDialogTest, TranscodeEventsFromAWorkerMoveTheFileBar) {
  dialog_.PrepareRun("Transferring to Device", "", 1);
  for (const bool fails : {false, true}) {
    // Set before the thread starts; otherwise the loop below could see the flag still clear and
    // end before the job reported anything.
    dialog_.TranscodeBusy = true;
    dialog_.TranscodeError = 0;
    std::thread job([this, fails] {
      // The callback gets the dialog as a plain pointer, the way a transcoder that knows nothing
      // of the dialog calls it.
      void* owner = &dialog_;
      TranscodeEventFn event = &CTransferDialog::OnTranscodeEvent;
      // The start event's last argument becomes the bar's range, here 200. Progress puts the bar
      // at its third argument, 35, and completion puts it at its last, 150.
      EXPECT_EQ(event(owner, kTranscodeStarted, 0, 200), 1);
      EXPECT_EQ(event(owner, kTranscodeProgress, 35, 100), 1);
      if (fails) {
        // A failure stores its code in TranscodeError and leaves the bar at the last progress.
        event(owner, kTranscodeFailed, -63, -63);
      } else {
        event(owner, kTranscodeDone, 100, 150);
      }
    });
    while (dialog_.TranscodeBusy) windows_.PumpMessages();
    // Reached once the done or failed event has cleared TranscodeBusy, which the loop above waits
    // for while it keeps the window's messages moving.
    job.join();
    EXPECT_EQ(dialog_.GetControl(kFileBar)->rangeMax, 200);
    EXPECT_EQ(dialog_.GetPos(kFileBar), fails ? 35 : 150);
    EXPECT_EQ(dialog_.TranscodeError, fails ? -63 : 0);
  }
}

TEST_F(TransferDialogTest, DropsDuringADirectRunJoinTheLiveList) {
  const fs::path folder = world_.Root() / "drop";
  fs::create_directories(folder / "sub");
  World::Write(folder / "b.mp3", "x");
  World::Write(folder / "A.mp3", "x");
  World::Write(folder / "sub" / "c.mp3", "x");
  // An empty file, which the drop must leave out.
  World::Write(folder / "empty.mp3", "");
  dialog_.PrepareRun("Transferring to Device", "", 1);
  dialog_.DropFiles({folder.string()});  // a managed run: no list to add to
  EXPECT_EQ(dialog_.FileCount, 1);
  EXPECT_FALSE(dialog_.TakesDrops());

  // A direct run lends the dialog its own queue. Dropped files go behind what is already waiting,
  // and each raises the file count, here from 1 to 4.
  std::deque<std::string> live = {"/queued.mp3"};
  dialog_.ActiveList = &live;
  EXPECT_TRUE(dialog_.TakesDrops());
  dialog_.DropFiles({folder.string()});
  EXPECT_EQ(dialog_.GetItemText(kFileNumberText), "Processing file 1/4.");
  // Files are sorted without regard to case, so A.mp3 comes before b.mp3, and the subfolder's file
  // follows.
  EXPECT_EQ(live, (std::deque<std::string>{"/queued.mp3", (folder / "A.mp3").string(), (folder / "b.mp3").string(),
                                           (folder / "sub" / "c.mp3").string()}));
  EXPECT_EQ(dialog_.FileCount, 4);
  // The list is a local of this test and is gone before the fixture destroys the dialog, so the
  // pointer is cleared first.
  dialog_.ActiveList = nullptr;
}

TEST_F(TransferDialogTest, ForumButtonsOpenOnlyWebAddressesFromTheSettings) {
  theEdition.Kind = 1;
  device_.LoadJson(R"({"hardware_version": "2.1 B", "firmware_version": "1.05"})");
  // Family 0 with driver 2 is reported as the device type J2.
  device_.FamilyCode = 0;
  device_.DriverId = KernelId(2);
  dialog_.PrepareRun("Transferring to Device", "", 7);
  // Set after PrepareRun, which would put it back to 0. The report sends hundredths of a Mbit/s,
  // and the run's 7 files become the sample size.
  dialog_.LastThroughput = 1234;
  dialog_.FinishRun(true);

  dialog_.Click(kCompareResultsButton);
  dialog_.Click(kPostResultsButton);
  EXPECT_TRUE(Opened().empty());  // no addresses set
  // Neither value is an http or https address, so both buttons must open nothing.
  world_.SetText("URL_Tarnby", "/usr/bin/xterm");
  world_.SetText("URL_TarnbyPost", "file:///etc/passwd?");
  dialog_.Click(kCompareResultsButton);
  dialog_.Click(kPostResultsButton);
  EXPECT_TRUE(Opened().empty());

  world_.SetText("URL_Tarnby", "https://forum.example/compare");
  // The scheme is accepted in any case and the address is used as written. The query is added
  // directly behind it, so the setting itself has to end with the question mark.
  world_.SetText("URL_TarnbyPost", "HTTP://forum.example/post?");
  dialog_.Click(kCompareResultsButton);
  dialog_.Click(kPostResultsButton);
  // The processor and system differ from machine to machine, so the expected text is built with
  // the same functions the dialog's report relies on.
  const ProcessorInfo cpu = ReadProcessorInfo();
  const std::string expected = "HTTP://forum.example/post?cpu_make=" + cpu.Maker +
                               "&cpu_speed=" + std::to_string(RoundProcessorSpeed(cpu.Mhz)) +
                               "&os=" + EscapeQueryValue(OperatingSystemText()) +
                               "&qrvx_ver=" + EscapeQueryValue(GetOwnVersionString()) +
                               "&dev_type=J2&dev_hwver=2.1+B&dev_fwver=1.05&qrvx_mbps=1234&qrvx_sampsize=7";
  ASSERT_EQ(Opened().size(), 2u);
  EXPECT_EQ(Opened()[0].text, "https://forum.example/compare");
  EXPECT_EQ(Opened()[0].caption, "");
  EXPECT_EQ(Opened()[1].text, expected);
}

TEST(SpeedReport, MachineAndPlayerTexts) {
  // The first processor's entry counts, which is why the second one's AMD and 3000 are ignored.
  // The speed is cut to whole MHz, a negative or absent one becomes 0, and a maker other than
  // Intel or AMD is reported as X86, even on arm64.
  const struct {
    const char* cpuinfo;
    const char* maker;
    int32_t mhz;
  } cpus[] = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: 2398.000\n\nprocessor\t: 1\nvendor_id\t: AuthenticAMD\n"
       "cpu MHz\t\t: 3000.1\n",
       "INTEL", 2398},
      {"vendor_id : AuthenticAMD\ncpu MHz : 3600.999\n", "AMD", 3600},
      {"vendor_id\t: CentaurHauls\n", "X86", 0},
      {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", "X86", 0},  // arm64
      {"", "X86", 0},
      {"cpu MHz : -5\nvendor_id:GenuineIntel", "INTEL", 0},
  };
  for (const auto& c : cpus) {
    const ProcessorInfo info = ParseCpuInfo(c.cpuinfo);
    EXPECT_EQ(info.Maker, c.maker) << c.cpuinfo;
    EXPECT_EQ(info.Mhz, c.mhz) << c.cpuinfo;
  }
  // Rounds up to the next multiple of 5 and leaves exact multiples alone, so 2401 becomes 2405.
  EXPECT_EQ(RoundProcessorSpeed(2398), 2400);
  EXPECT_EQ(RoundProcessorSpeed(2400), 2400);
  EXPECT_EQ(RoundProcessorSpeed(2401), 2405);
  EXPECT_EQ(RoundProcessorSpeed(0), 0);

  // Pairs without a report type give an empty text. The driver counts as well as the family:
  // family 1 is II with driver 0 but JB with driver 1.
  const struct {
    int32_t family, driver;
    const char* type;
  } devices[] = {{0, 1, "JB"}, {0, 2, "J2"}, {0, 3, "J3"}, {0, 4, "JZ"}, {0, 5, ""}, {0, 0, ""}, {1, 0, "II"},
                 {1, 1, "JB"}, {1, 2, ""},   {5, 0, "MV"}, {5, 1, ""},   {9, 1, ""},  {6, 0, ""}};
  for (const auto& d : devices) EXPECT_EQ(ReportDeviceType(d.family, d.driver), d.type) << d.family << "/" << d.driver;

  // A blank becomes a plus, so a real plus has to be escaped as %2B to stay distinct. Characters
  // outside ASCII are escaped byte by byte, which turns the two UTF-8 bytes of é into %C3%A9.
  EXPECT_EQ(EscapeQueryValue("Linux 6.1.0-18-amd64"), "Linux+6.1.0-18-amd64");
  EXPECT_EQ(EscapeQueryValue("a&b=c#d/e+f\xC3\xA9~"), "a%26b%3Dc%23d%2Fe%2Bf%C3%A9~");
  SpeedReport report{"AMD", "2400", "Linux 6.1", "1.0.0a", "J2", "2.1", "1.05 beta", 2550, 12};
  EXPECT_EQ(FormatSpeedReportQuery(report),
            "cpu_make=AMD&cpu_speed=2400&os=Linux+6.1&qrvx_ver=1.0.0a&dev_type=J2&dev_hwver=2.1&dev_fwver=1.05+beta"
            "&qrvx_mbps=2550&qrvx_sampsize=12");
  // An address needs http or https at its very start and something after the slashes; a leading
  // blank is enough to refuse it.
  for (const char* address : {"http://x", "https://x/y?", "HtTpS://a"}) EXPECT_TRUE(IsWebAddress(address)) << address;
  for (const char* address : {"", "http://", "ftp://x", "file:///etc", "/usr/bin/x", " http://x", "javascript:x"})
    EXPECT_FALSE(IsWebAddress(address)) << address;
}

}  // namespace
