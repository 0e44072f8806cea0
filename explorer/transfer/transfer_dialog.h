// CTransferDialog: the progress window of a transfer (template 511), shown in the launcher process
// while the engine runs on the same thread.
//
// Its window receives the Manager's progress and completion messages for the upload in course
// (kKernelProgressMessage / kKernelDoneMessage and their second pair), the close request and the
// commands of its buttons and log menu. The dialog shows per-file and overall progress, the counts,
// throughput and times, and at the end offers the reports and the throughput report. The run state
// below is shared with the engine, which reads and writes it on the dialog's thread; only the
// transcoding fields are written from the conversion jobs' threads.
//
// The one instance of the extension library lives as long as the library; its controls and window
// are made by Create() and ended by DestroyWindow(), once per transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/ui/dialog.h"
#include "compat/ui/menu.h"
#include "core/device/kernel_device.h"
#include "explorer/common/last_transfer.h"

inline constexpr int kTransferDialogTemplate = 511;
inline constexpr int kLogMenu = 627;

// Controls of template 511.
inline constexpr int kCurrentFileText = 1001;
inline constexpr int kFileBar = 1000;
inline constexpr int kOverallBar = 1002;
inline constexpr int kFileNumberText = 1015;
inline constexpr int kInformationText = 1019;
inline constexpr int kFileResultsList = 1020;  // a line per file with its result
inline constexpr int kCancelTransferButton = 10002;
inline constexpr int kCloseButton = 1093;
inline constexpr int kViewLogsButton = 1099;
inline constexpr int kTransferredCount = 1088;
inline constexpr int kSkippedForTagCount = 1089;
inline constexpr int kAlreadyPresentCount = 1090;
inline constexpr int kTagsFilledCount = 1091;
inline constexpr int kPlaylistsCreatedCount = 1092;
inline constexpr int kThroughputGauge = 1126;
inline constexpr int kThroughputText = 1127;
inline constexpr int kElapsedText = 1129;
inline constexpr int kRemainingText = 1130;
inline constexpr int kCompareResultsButton = 1128;
inline constexpr int kPostResultsButton = 1131;

// Commands of menu 627.
inline constexpr int kTransferLogCommand = 700;
inline constexpr int kExpansionLogCommand = 701;
inline constexpr int kExpansionListCommand = 702;
inline constexpr int kTagWriteBackLogCommand = 703;

// What the conversion jobs send the dialog's window for its file bar (from their worker threads).
inline constexpr uint32_t kFileBarRangeMessage = compat::kWmUser + 1100;     // wParam low, lParam high
inline constexpr uint32_t kFileBarPositionMessage = compat::kWmUser + 1101;  // wParam position
// The title of a copy to the computer's run.
inline constexpr const char* kCopyTitle = "Transferring to PC";

// Template 511 with its controls, labels and group boxes.
compat::DialogTemplate TransferDialogTemplate();
// Menu 627 (its one pop-up): Transfer Log, Filelist Build Log, Transfer Filelist, Tag WriteBack Log.
compat::Menu TransferLogMenu();

class CTransferDialog : public compat::Dialog {
 public:
  // Milliseconds of a clock that only moves forward.
  using TickClock = std::function<int64_t()>;

  // `device` is the client whose family and driver name the player in the throughput report; it must
  // outlive the dialog.
  explicit CTransferDialog(KernelDevice& device);
  ~CTransferDialog() override;

  // The device the transfer sends to.
  KernelDevice& Device() const { return device_; }
  // The window made by Create(), kNoWindow while there is none. Any thread may ask.
  compat::Hwnd Window() const { return window_.load(); }
  // Ends the dialog and destroys its window.
  void DestroyWindow();
  // Replaces the clock of the times and throughput (null: the steady clock).
  void SetTickClock(TickClock clock);
  int64_t Now() const;

  // ---- Used by the engine
  // The run's outcome in one line: "2 sent, 1 skipped, 0 failed, 1 playlist made".
  std::string ConsoleSummary() const override;
  // Nothing done, a file failed or the run broke off.
  bool EndedInFailure() const override;
  // Resets the texts, bars and counts for a run of `fileCount` files titled `title`.
  void PrepareRun(const std::string& title, const std::string& information, int32_t fileCount);
  // Shows the file (or step) in course and the counts; the file bar goes back to 0.
  void ShowCurrentFile(const std::string& text);
  // Shows why the Manager does not answer now in place of the run's progress, or (empty) the progress
  // again. While it is shown the remaining time shows nothing.
  void ShowManagerSilence(const std::string& text);
  // Adds the line of a file that is done: its name and `result` (the transfer log's text).
  void ShowFileResult(const std::string& path, const std::string& result);
  // An upload (or copy) of `size` bytes starts now; the throughput counts its share as it goes, and the
  // times follow the clock (a timer of the window) while the device reports no progress.
  void BeginUpload(int64_t size);
  // The upload begun last is over: a `completed` one adds its bytes and its time to the measure, any
  // other adds neither. Nothing when no upload is in course.
  void EndUpload(bool completed);
  // Shows the end of the run and enables the end buttons (a run that broke off says so and how many
  // files were not sent, its bars where they stopped); then waits for Close unless the dialog is
  // to close by itself ("Gen_Tx_AutoCloseDialog" or `autoClose`, and no file skipped or failed while
  // "Gen_Tx_DialogStayOpenOnSkips" is 1). Lets messages run while it waits. A shown dialog waits
  // through its front; one with no user there closes by itself.
  void FinishRun(bool autoClose);
  // The conversion jobs' event function (owner: the dialog). Returns 1.
  static int OnTranscodeEvent(void* owner, int event, int32_t wParam, int32_t lParam);

  // ---- Handlers (the window's messages and the buttons' commands)
  // Progress of the upload in course: -1 once the transfer was cancelled, else 0 after the display
  // is brought up to date.
  int32_t OnProgress(uint32_t percent);
  // Completion of the upload in course: `word` the new item's first id word, `result` the device's
  // result code (0 success). Only successful completions join Results.
  void OnItemDone(uint32_t word, int32_t result);
  void OnCloseRequest();
  void OnCancelTransfer();
  void OnViewLogs();
  void OnOpenLog(int command);
  void OnCompareResults();
  void PostSpeedReport();

  // ---- Run state
  std::string TitleText;
  std::string ProgressCaption;  // the caption the last progress showed
  int32_t FileCount = 0;
  int32_t FileNumber = 0;  // raised after each file's upload request
  int32_t CompletedCount = 0;
  int32_t SkippedForTagCount = 0;
  int32_t AlreadyPresentCount = 0;
  int32_t TagsFilledCount = 0;
  int32_t PlaylistsCreatedCount = 0;
  int32_t OtherSkippedCount = 0;  // files skipped or failed for any other reason
  int32_t FailedCount = 0;        // of those, the files that failed (an error, a full memory ...)
  bool RunBroken = false;         // the Manager ended during an upload, or a request of the run failed
  bool ManagerEnded = false;      // the Manager ended during the run: what was left is not sent
  int32_t NotSentCount = 0;       // the files not sent because the run broke off
  std::string NotSentReason;      // why: "Pemmet Manager ended during the transfer" ...
  bool CancelFlag = false;
  bool ErrorFlag = false;
  bool WaitingFlag = false;  // an upload is pending; its completion clears it
  bool Closed = false;
  bool UserCanceled = false;  // the user pressed Cancel (or Escape) during the run
  // The list of a direct run, from whose front the engine takes its next path; drops on the dialog
  // append to it. Null during a managed run and once the run no longer sends what is added.
  std::deque<std::string>* ActiveList = nullptr;
  // Drops are taken while a direct run has a list to add them to and was not cancelled.
  bool TakesDrops() const override { return ActiveList != nullptr && !UserCanceled; }
  std::string DropRefusal() const override;
  // The run sends no more files added to it: drops are refused from now on, and the information line
  // that invites them goes.
  void StopTakingDrops();
  // The throughput's measure: the bytes of the completed uploads and the milliseconds they took.
  int64_t BytesCompleted = 0;
  int64_t UploadMs = 0;
  int64_t UploadStartTick = 0;
  bool UploadInCourse = false;  // between BeginUpload and EndUpload
  int64_t RunStartTick = 0;
  int64_t CurrentFileSize = 0;
  int64_t LastThroughput = 0;  // hundredths of a Mbit/s, 0 until something was measured
  // The id of every successful completion, in order: a completion message gives the first word alone,
  // which the engine completes.
  std::vector<KernelId> Results;
  bool ResultsUnresolved = false;  // some of Results hold their first word alone until the run's end
  // The setting that keeps Results for the run's player, named from its id on the run's first file.
  std::string LastTransferValue;
  // Writes it while the run goes on; the run's end flushes and ends it.
  std::unique_ptr<LastTransferSaver> LastTransferSaving;
  uint32_t LastDoneWord = 0;
  int32_t LastDoneResult = 0;
  // Written by the conversion jobs: the error code first, then the busy flag cleared.
  std::atomic<bool> TranscodeBusy{false};
  std::atomic<int32_t> TranscodeError{0};

 protected:
  bool OnInitDialog() override;
  void OnCommand(int id, int code) override;
  void OnDropFiles(const std::vector<std::string>& paths) override;
  // Files dragged over the dialog that takes none now: its information line says why.
  void OnDropRefused() override;
  void OnClose() override { OnCloseRequest(); }
  // Enter and Escape do not end the dialog: it ends when the Send-To entry destroys it. Escape
  // cancels the run while Cancel can be pressed.
  void OnOK() override {}
  void OnCancel() override;

 private:
  int32_t WindowProc(uint32_t message, uint32_t wParam, int32_t lParam);
  void ShowCounts();
  // The throughput of the bytes sent so far over the time they took, `percent` of the upload in course
  // included; nothing while no byte or no millisecond was measured. Then the times.
  void ShowThroughputAndTimes(int64_t percent, int64_t overall);
  // The elapsed and remaining times at `now` for the overall bar's `overall` (of 1000); the remaining
  // time only when it can be told (something done, the Manager answering).
  void ShowTimes(int64_t now, int64_t overall);
  // The timer's turn: the times, when a second went by since they were shown.
  void TickTimes();
  // The times' timer runs (from BeginUpload until EndUpload or the end of the run).
  void RunTimer(bool on);
  void SendToWindow(uint32_t message, uint32_t wParam, int32_t lParam);
  void OpenWebPage(const std::string& address);

  KernelDevice& device_;
  std::atomic<compat::Hwnd> window_{compat::kNoWindow};
  TickClock clock_;
  int64_t shownSeconds_ = -1;  // the elapsed seconds shown
  bool silent_ = false;        // the Manager's silence is shown
  bool timing_ = false;        // the times' timer runs
  bool ended_ = false;         // the run has ended (FinishRun)
};
