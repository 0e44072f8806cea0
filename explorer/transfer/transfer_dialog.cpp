/*
 * Turns progress messages, completion messages, button commands and a timer into the texts, bars
 * and run state of one transfer. PrepareRun resets that state, BeginUpload and EndUpload bracket
 * an upload, and FinishRun shows the outcome and may wait for the user. Messages enter through
 * WindowProc; a progress message goes through OnProgress to the overall bar and caption, then
 * through ShowThroughputAndTimes to ShowTimes, which the timer also reaches between progress
 * messages. Cancelling only sets flags and refuses further drops, so the code that runs the
 * transfer has to look at them. Conversion jobs reach the controls by messages to the window and
 * leave their result in two atomics.
 */
#include "explorer/transfer/transfer_dialog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/device/device_exception.h"
#include "core/util/edition.h"
#include "core/util/message_pump.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "core/util/version.h"
#include "explorer/common/report_files.h"
#include "explorer/transcode/transcode_event.h"
#include "explorer/transfer/path_expansion.h"
#include "explorer/transfer/speed_report.h"

using compat::ControlClass;

namespace {

constexpr const char* kDialogWindowClass = "#32770";
// The timer that moves the times on while an upload reports no progress, and its period.
constexpr uint32_t kTimesTimer = 1;
// Elapsed time is shown in whole seconds, so a quarter of a second keeps it close to the clock;
// TickTimes ignores the turns in which the second has not changed.
constexpr uint32_t kTimesPeriodMs = 250;

// Text beyond 511 characters is cut off, which can happen to a long reason or title. The arguments
// go through C varargs, so a std::string must be passed as c_str() and each value must match its
// format letter.
std::string Format(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Minutes are not folded into hours: 125 seconds give "2:05" and 3725 seconds give "62:05".
std::string MinutesSeconds(int64_t seconds) {
  return Format("%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

}  // namespace

// Labels share kIdStatic because nothing addresses them later; a control whose text, position or
// state changes has an id of its own. The buttons marked `off` start disabled and are dealt with
// in FinishRun, while Cancel can be pressed from the start.
compat::DialogTemplate TransferDialogTemplate() {
  using compat::kIdStatic;
  const std::uint32_t right = compat::kStyleRightAlign;
  const std::uint32_t off = compat::kStyleDisabled;
  return compat::DialogTemplate{
      kTransferDialogTemplate,
      "Transfer Manager",
      {
          {kCurrentFileText, ControlClass::kStatic, "Preparing to transfer...", 0},
          {kFileBar, ControlClass::kProgress, "", 0},
          {kIdStatic, ControlClass::kStatic, "Overall Progress:", 0},
          {kOverallBar, ControlClass::kProgress, "", 0},
          {kFileNumberText, ControlClass::kStatic, "Processing file 0/0.", 0},
          {kInformationText, ControlClass::kStatic, "", 0},
          {kFileResultsList, ControlClass::kListBox, "", 0},
          {kIdStatic, ControlClass::kGroupBox, "Summary", 0},
          {kTransferredCount, ControlClass::kStatic, "0", right},
          {kIdStatic, ControlClass::kStatic, "files transferred.", 0},
          {kSkippedForTagCount, ControlClass::kStatic, "0", right},
          {kIdStatic, ControlClass::kStatic, "files skipped because of incomplete tag.", 0},
          {kAlreadyPresentCount, ControlClass::kStatic, "0", right},
          {kIdStatic, ControlClass::kStatic, "files skipped because they already exist.", 0},
          {kTagsFilledCount, ControlClass::kStatic, "0", right},
          {kIdStatic, ControlClass::kStatic, "tags automatically filled.", 0},
          {kPlaylistsCreatedCount, ControlClass::kStatic, "0", right},
          {kIdStatic, ControlClass::kStatic, "playlists created.", 0},
          {kIdStatic, ControlClass::kGroupBox, "Performance", 0},
          {kIdStatic, ControlClass::kStatic, "Transfer Throughput:", 0},
          {kThroughputGauge, ControlClass::kProgress, "", 0},
          // Empty until a throughput was measured.
          {kThroughputText, ControlClass::kStatic, "", 0},
          {kIdStatic, ControlClass::kStatic, "Time Elapsed:", 0},
          {kElapsedText, ControlClass::kStatic, "0:00", 0},
          {kIdStatic, ControlClass::kStatic, "Time Remaining:", 0},
          {kRemainingText, ControlClass::kStatic, "0:00", 0},
          {kIdStatic, ControlClass::kStatic, "Tarnby:", 0},
          {kCompareResultsButton, ControlClass::kButton, "Compare to Other Users", off},
          {kPostResultsButton, ControlClass::kButton, "Post Your Results", off},
          {kCancelTransferButton, ControlClass::kButton, "Cancel", compat::kStyleTabStop},
          {kCloseButton, ControlClass::kButton, "Close", off | compat::kStyleTabStop},
          {kViewLogsButton, ControlClass::kButton, "View Logs", off | compat::kStyleTabStop},
      },
  };
}

// The ids are those OnCommand and OnOpenLog switch on, so a new entry here needs a case in both.
compat::Menu TransferLogMenu() {
  compat::Menu popup;
  popup.Append(kTransferLogCommand, "Transfer Log");
  popup.AppendSeparator();
  popup.Append(kExpansionLogCommand, "Filelist Build Log");
  popup.Append(kExpansionListCommand, "Transfer Filelist");
  popup.AppendSeparator();
  popup.Append(kTagWriteBackLogCommand, "Tag WriteBack Log");
  return popup;
}

CTransferDialog::CTransferDialog(KernelDevice& device) : compat::Dialog(TransferDialogTemplate()), device_(device) {}

// The handle is swapped out before the window is destroyed, so a conversion thread that asks for
// Window() from then on gets kNoWindow. The window's procedure holds `this`, so the window must
// not outlive the dialog.
CTransferDialog::~CTransferDialog() {
  const compat::Hwnd window = window_.exchange(compat::kNoWindow);
  if (window != compat::kNoWindow) compat::TheWindowSystem().DestroyWindow(window);
  timing_ = false;
}

// Makes the window that receives the messages. A window left from an earlier opening is destroyed
// first, and timing_ is cleared with it so that RunTimer starts a timer on the new window instead
// of taking the old one for running.
bool CTransferDialog::OnInitDialog() {
  compat::WindowSystem& windows = compat::TheWindowSystem();
  windows.RegisterClass(kDialogWindowClass, {});  // once per process; false afterwards
  const compat::Hwnd old = window_.exchange(compat::kNoWindow);
  if (old != compat::kNoWindow) windows.DestroyWindow(old);
  timing_ = false;
  window_ = windows.CreateWindow(kDialogWindowClass, compat::kNoWindow,
                                 [this](compat::Hwnd, uint32_t message, uint32_t wParam, int32_t lParam) {
                                   return WindowProc(message, wParam, lParam);
                                 });
  return true;
}

// Ends an open dialog first, then takes the window away as the destructor does. A second call
// finds kNoWindow and destroys nothing.
void CTransferDialog::DestroyWindow() {
  if (IsOpen()) EndDialog(compat::kIdCancel);
  const compat::Hwnd window = window_.exchange(compat::kNoWindow);
  if (window != compat::kNoWindow) compat::TheWindowSystem().DestroyWindow(window);
  timing_ = false;
}

void CTransferDialog::SetTickClock(TickClock clock) { clock_ = std::move(clock); }

// Only differences of these values are used, so the clock's zero point does not matter, but
// RunStartTick and UploadStartTick must come from the same clock. The steady clock keeps a change
// of the system time out of the measures.
int64_t CTransferDialog::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Only the progress messages return something of meaning: the -1 of a cancelled run goes back to
// the sender through here. Both message pairs are handled alike.
int32_t CTransferDialog::WindowProc(uint32_t message, uint32_t wParam, int32_t lParam) {
  switch (message) {
    case kKernelProgressMessage:
    case kKernelProgressMessage2: return OnProgress(wParam);
    case kKernelDoneMessage:
    case kKernelDoneMessage2: OnItemDone(wParam, lParam); return 0;
    case compat::kWmClose: OnCloseRequest(); return 0;
    // The low 16 bits are the command id and the high 16 bits the notification code: 0x00010445
    // gives id 1093, the Close button, and code 1.
    case compat::kWmCommand: OnCommand(static_cast<int>(wParam & 0xFFFF), static_cast<int>(wParam >> 16)); return 0;
    case kFileBarRangeMessage: SetRange(kFileBar, static_cast<int>(wParam), lParam); return 0;
    case kFileBarPositionMessage: SetPos(kFileBar, static_cast<int>(wParam)); return 0;
    case compat::kWmTimer:
      if (wParam == kTimesTimer) TickTimes();
      return 0;
    default: return 0;
  }
}

// Menu commands and button presses arrive by the same route. Ids not listed go on to the base
// class.
void CTransferDialog::OnCommand(int id, int code) {
  switch (id) {
    case kCloseButton: return OnCloseRequest();
    case kCancelTransferButton: return OnCancelTransfer();
    case kViewLogsButton: return OnViewLogs();
    case kTransferLogCommand:
    case kExpansionLogCommand:
    case kExpansionListCommand:
    case kTagWriteBackLogCommand: return OnOpenLog(id);
    case kCompareResultsButton: return OnCompareResults();
    case kPostResultsButton: return PostSpeedReport();
    default: compat::Dialog::OnCommand(id, code);
  }
}

// Must run before the first upload of a run, since the counts, the measure and the cancel flags
// carry over otherwise. RunStartTick, Results and ActiveList are left as they are, so they are the
// caller's to set.
void CTransferDialog::PrepareRun(const std::string& title, const std::string& information, int32_t fileCount) {
  CancelFlag = false;
  UserCanceled = false;
  ended_ = false;
  ErrorFlag = false;
  TitleText = title;
  SetCaption(title);
  SetItemText(kInformationText, information);
  ResetContent(kFileResultsList);
  FileCount = fileCount;
  FileNumber = 0;
  SetFocus(kCancelTransferButton);
  EnableItem(kCancelTransferButton, true);
  SetItemText(kCancelTransferButton, "Cancel");
  SetItemText(kCurrentFileText, "Setting up transfer...");
  SetRange(kFileBar, 0, 100);
  SetPos(kFileBar, 0);
  // The overall bar counts in thousandths of the run. OnProgress, ShowTimes and FinishRun rely on
  // this scale, and TickTimes reads the position back as `overall`.
  SetRange(kOverallBar, 0, 1000);
  SetPos(kOverallBar, 0);
  // Shows 1 although FileNumber is still 0, so the user does not read "file 0" while the first
  // file is prepared.
  SetItemText(kFileNumberText, Format("Processing file %d/%d.", 1, fileCount));
  Closed = false;
  CompletedCount = SkippedForTagCount = AlreadyPresentCount = TagsFilledCount = PlaylistsCreatedCount = 0;
  OtherSkippedCount = FailedCount = NotSentCount = 0;
  NotSentReason.clear();
  RunBroken = ManagerEnded = silent_ = false;
  SetItemText(kRemainingText, "");
  ProgressCaption.clear();
  BytesCompleted = UploadMs = LastThroughput = 0;
  UploadInCourse = false;
  SetItemText(kThroughputText, "");
  // The gauge counts whole Mbit/s, unlike LastThroughput, which holds hundredths.
  SetRange(kThroughputGauge, 0, 50);
  SetPos(kThroughputGauge, 0);
  // Comes last because a press of Cancel may be handled in here; flags cleared after this point
  // would lose it.
  PumpMessages();
}

std::string CTransferDialog::ConsoleSummary() const {
  // FailedCount is part of OtherSkippedCount, so it is taken out to avoid naming a file twice.
  // With 1 lacking tags, 2 already present and 3 others of which 1 failed, the line says 5
  // skipped, 1 failed.
  const int32_t skipped = SkippedForTagCount + AlreadyPresentCount + OtherSkippedCount - FailedCount;
  std::string summary = Format("%d %s, %d skipped, %d failed, %d playlist%s made", CompletedCount,
                               TitleText == kCopyTitle ? "copied" : "sent", skipped, FailedCount,
                               PlaylistsCreatedCount, PlaylistsCreatedCount == 1 ? "" : "s");
  // The Manager's end outranks the user's cancel: when both happened, the reason is given instead
  // of "canceled". FinishRun decides the same way.
  if (UserCanceled && !ManagerEnded) {
    summary += Format("; canceled: %d not sent", NotSentCount);
  } else if (NotSentCount > 0 || ManagerEnded) {
    summary += Format("; %d not sent: %s", NotSentCount, NotSentReason.c_str());
  }
  return summary;
}

// A run in which every file was skipped also counts as a failure, because nothing was completed. A
// cancelled run with one file done and none failed does not.
bool CTransferDialog::EndedInFailure() const { return CompletedCount == 0 || FailedCount > 0 || RunBroken; }

// OtherSkippedCount and FailedCount have no control here; ConsoleSummary reports them.
void CTransferDialog::ShowCounts() {
  SetItemText(kTransferredCount, std::to_string(CompletedCount));
  SetItemText(kSkippedForTagCount, std::to_string(SkippedForTagCount));
  SetItemText(kAlreadyPresentCount, std::to_string(AlreadyPresentCount));
  SetItemText(kTagsFilledCount, std::to_string(TagsFilledCount));
  SetItemText(kPlaylistsCreatedCount, std::to_string(PlaylistsCreatedCount));
}

// Handlers run during the pump, so CancelFlag, UserCanceled or the list of files may have changed
// when this returns.
void CTransferDialog::ShowCurrentFile(const std::string& text) {
  SetItemText(kCurrentFileText, text);
  ShowCounts();
  SetPos(kFileBar, 0);
  // Shown at once; no pause per file.
  compat::TheWindowSystem().PumpMessages();
}

// While silent_ is set, ShowTimes keeps the remaining time blank even when the timer fires. Once
// the silence ends, the time returns with the next call of ShowTimes.
void CTransferDialog::ShowManagerSilence(const std::string& text) {
  silent_ = !text.empty();
  if (silent_) SetItemText(kRemainingText, "");
  // After a silence the caption goes back to the last progress shown, or to the plain title when
  // no progress came yet.
  SetCaption(!text.empty() ? text + "." : !ProgressCaption.empty() ? ProgressCaption : TitleText);
  compat::TheWindowSystem().PumpMessages();
}

void CTransferDialog::ShowFileResult(const std::string& path, const std::string& result) {
  AddString(kFileResultsList, std::filesystem::path(path).filename().string() + ": " + result);
}

// After a cancel the bars and caption stay as they were, and -1 tells the sender so. A percentage
// above 100 counts as 100.
int32_t CTransferDialog::OnProgress(uint32_t percent) {
  if (CancelFlag) return -1;
  const int64_t done = std::min<uint32_t>(percent, 100);
  SetPos(kFileBar, static_cast<int>(done));

  // The whole run: the files before this one, and this one's share.
  const int64_t total = static_cast<int64_t>(FileCount) * 100;
  // FileNumber counts from 1 here, so 100 is taken off for the file in course. File 2 of 4 at 50
  // percent gives 200 + 50 - 100 = 150 of 400: the bar goes to 375 and the caption says 37%. The
  // clamp holds the result at 0 while FileNumber is still 0, and a run of no files avoids the
  // division.
  const int64_t reached = total > 0 ? std::clamp<int64_t>(static_cast<int64_t>(FileNumber) * 100 + done - 100, 0, total) : 0;
  const int64_t overall = total > 0 ? reached * 1000 / total : 0;
  SetPos(kOverallBar, static_cast<int>(overall));
  ProgressCaption = Format("%d%% %s", static_cast<int>(total > 0 ? reached * 100 / total : 0), TitleText.c_str());
  SetCaption(ProgressCaption);
  SetItemText(kFileNumberText, Format("Processing file %d/%d.", FileNumber, FileCount));

  ShowThroughputAndTimes(done, overall);
  compat::TheWindowSystem().PumpMessages();
  return 0;
}

// The start tick and size must be set before progress arrives, as ShowThroughputAndTimes works out
// the running share from both.
void CTransferDialog::BeginUpload(int64_t size) {
  UploadStartTick = Now();
  CurrentFileSize = size;
  UploadInCourse = true;
  RunTimer(true);
}

// The timer stops even when no upload is in course. Clearing the flag first thing makes a second
// call harmless: it cannot add the same bytes and time twice.
void CTransferDialog::EndUpload(bool completed) {
  RunTimer(false);
  if (!UploadInCourse) return;
  UploadInCourse = false;
  if (!completed) return;
  // Bytes and time are added together or not at all, so a failed upload does not pull the average
  // down. The lower bound guards against a replaced clock that runs backwards.
  UploadMs += std::max<int64_t>(Now() - UploadStartTick, 0);
  BytesCompleted += CurrentFileSize;
}

void CTransferDialog::ShowThroughputAndTimes(int64_t percent, int64_t overall) {
  const int64_t now = Now();
  int64_t bytes = BytesCompleted;
  int64_t ms = UploadMs;
  if (UploadInCourse) {
    // Estimates the bytes already sent from the percentage: 50 percent of a 4,000,000 byte file
    // adds 2,000,000 to those of the completed uploads.
    bytes += percent * CurrentFileSize / 100;
    ms += std::max<int64_t>(now - UploadStartTick, 0);
  }
  // Avoids a division by zero; with nothing measured, the last value and text stay. For example,
  // 5,000,000 bytes in 4000 ms give 40,000,000 / 40,000 = 1000 hundredths, shown as "10.00
  // Mbit/s".
  if (bytes > 0 && ms > 0) {
    // bytes x 8 / (ms / 1000) / 1000000 Mbit/s, in hundredths.
    LastThroughput = bytes * 8 / (ms * 10);
    SetItemText(kThroughputText, Format("%lld.%02lld Mbit/s", static_cast<long long>(LastThroughput / 100),
                                        static_cast<long long>(LastThroughput % 100)));
    // The upper bound keeps the value within an int before the cast.
    SetPos(kThroughputGauge, static_cast<int>(std::min<int64_t>(LastThroughput / 100, 1000000)));
  }
  ShowTimes(now, overall);
}

void CTransferDialog::ShowTimes(int64_t now, int64_t overall) {
  const int64_t elapsedSeconds = std::max<int64_t>(now - RunStartTick, 0) / 1000;
  shownSeconds_ = elapsedSeconds;
  SetItemText(kElapsedText, MinutesSeconds(elapsedSeconds));
  // At 0 there is no rate to project from, and the division below would be by zero.
  const bool known = overall > 0 && !silent_;
  // Assumes the rest goes at the pace so far: 60 seconds at 250 of 1000 leave 60 * 750 / 250 = 180
  // seconds, shown as "3:00". At 1000 the result is 0:00.
  SetItemText(kRemainingText, known ? MinutesSeconds(elapsedSeconds * (1000 - overall) / overall) : std::string());
}

// The overall bar holds the last known progress, so while it stands still the elapsed time grows
// and the estimated remaining time grows with it.
void CTransferDialog::TickTimes() {
  const int64_t now = Now();
  if (std::max<int64_t>(now - RunStartTick, 0) / 1000 != shownSeconds_) ShowTimes(now, GetPos(kOverallBar));
}

// Asking for the state the timer is already in does nothing, so callers need not keep track.
void CTransferDialog::RunTimer(bool on) {
  const compat::Hwnd window = Window();
  if (on == timing_ || window == compat::kNoWindow) return;
  compat::WindowSystem& windows = compat::TheWindowSystem();
  // Takes over the result of SetTimer, so a timer that could not be started leaves timing_ false
  // and the next BeginUpload tries again. The comma expression stops the timer and yields false.
  timing_ = on ? windows.SetTimer(window, kTimesTimer, kTimesPeriodMs) : (windows.KillTimer(window, kTimesTimer), false);
}

// WaitingFlag is cleared on failure too, since the upload is no longer pending either way;
// LastDoneResult tells the two apart. A failed item leaves no entry in Results.
void CTransferDialog::OnItemDone(uint32_t word, int32_t result) {
  WaitingFlag = false;
  LastDoneWord = word;
  LastDoneResult = result;
  if (result == 0) Results.emplace_back(static_cast<int32_t>(word));
}

// Expects the counts, NotSentCount, NotSentReason and ManagerEnded to be final, as they choose
// between the three endings: cancelled, broken off or complete. It returns at once when the dialog
// is to close by itself, otherwise after the user closes it.
void CTransferDialog::FinishRun(bool autoClose) {
  RunTimer(false);
  silent_ = false;
  // Comes before the messages pumped further down, so a file dropped while the dialog waits for
  // Close cannot join a list that is no longer read.
  StopTakingDrops();
  ended_ = true;
  // A run that broke off or was cancelled keeps its bars where they stopped.
  const bool canceled = UserCanceled && !ManagerEnded;
  const bool brokenOff = !canceled && (NotSentCount > 0 || ManagerEnded);
  if (canceled) {
    SetItemText(kFileNumberText, Format("Canceled: %d not sent.", NotSentCount));
  } else if (brokenOff) {
    SetItemText(kFileNumberText, Format("Broken off: %d not sent: %s.", NotSentCount, NotSentReason.c_str()));
  } else {
    SetItemText(kFileNumberText, "Processing complete.");
    SetPos(kOverallBar, 1000);
    SetPos(kFileBar, 100);
  }
  SetItemText(kCurrentFileText, "");
  EnableItem(kCancelTransferButton, false);
  SetItemText(kCancelTransferButton, "Cancel");
  EnableItem(kCloseButton, true);
  EnableItem(kViewLogsButton, true);
  EnableItem(kCompareResultsButton, true);
  EnableItem(kPostResultsButton, theEdition.Kind == 1);
  if (canceled) {
    SetCaption(theEdition.Kind == 9 ? "Import canceled." : "Transfer canceled.");
  } else if (ManagerEnded) {
    SetCaption(Format("Transfer broken off: %s ended.", theEdition.ManagerTitle.c_str()));
  } else if (brokenOff) {
    // No file was done: the run never started sending.
    SetCaption(Format("Transfer %s: %s.", FileNumber == 0 ? "could not start" : "broken off", NotSentReason.c_str()));
  } else {
    SetCaption(theEdition.Kind == 9 ? "Import complete." : "Transfer complete.");
  }
  ShowCounts();
  // What the last file's progress showed no longer counts an upload in course; nothing remains.
  ShowThroughputAndTimes(100, 1000);
  // The call above passes 1000 and so shows "0:00", which would suggest that everything was sent.
  if (brokenOff || canceled) SetItemText(kRemainingText, "");

  uint32_t autoCloseSetting = 0;
  ReadRegistryDword("Gen_Tx_AutoCloseDialog", autoCloseSetting);
  if (autoCloseSetting != 0 || autoClose) {
    uint32_t stayOpenOnSkips = 0;
    ReadRegistryDword("Gen_Tx_DialogStayOpenOnSkips", stayOpenOnSkips);
    // Failed files are already within OtherSkippedCount. With closing by itself on, the stay-open
    // setting at 1 and 2 files already present, the sum is 2 and the dialog waits; with a sum of 0
    // it returns.
    const int64_t problems = int64_t{SkippedForTagCount} + AlreadyPresentCount + OtherSkippedCount;
    if (stayOpenOnSkips != 1 || problems <= 0) return;
  }
  // Until Close; a window that is gone can no longer be closed.
  const auto ended = [this] { return Closed || !compat::TheWindowSystem().IsWindow(Window()); };
  if (Shown()) {
    // A wait that ended without the user is recorded as a close, so Closed is true either way.
    if (!WaitForUser(ended)) Closed = true;
    return;
  }
  while (!ended()) PumpMessages();
}

// Only notes the wish. FinishRun's wait sees the flag and returns; the window itself stands until
// it is destroyed.
void CTransferDialog::OnCloseRequest() { Closed = true; }

void CTransferDialog::OnCancel() {
  const compat::Control* cancel = GetControl(kCancelTransferButton);
  // The button's state doubles as the guard: it is disabled after the first cancel and at the end
  // of the run, so Escape has no effect then.
  if (cancel != nullptr && cancel->enabled) OnCancelTransfer();
}

// CancelFlag makes OnProgress answer -1, while UserCanceled refuses drops and chooses the closing
// texts. Neither stops anything by itself.
void CTransferDialog::OnCancelTransfer() {
  CancelFlag = true;
  UserCanceled = true;
  StopTakingDrops();
  SetItemText(kCancelTransferButton, "Wait...");
  EnableItem(kCancelTransferButton, false);
  // The device libraries finish an upload once begun: the run ends when the file in course is sent.
  if (UploadInCourse || WaitingFlag) {
    const std::string file = GetItemText(kCurrentFileText);
    // Tells the user why the dialog does not stop at once, naming the file when the current text
    // is not blank.
    AddString(kFileResultsList, "Canceled: the transfer stops once " + (file.empty() ? std::string("the file in course") : file) +
                                    " is sent (its upload cannot be stopped).");
  }
  PumpMessages();
}

std::string CTransferDialog::DropRefusal() const {
  // Asked first because a cancelled run that has ended meets both conditions, and the advice on
  // where to drop files applies only after the end.
  if (ended_) return "The transfer has ended: files dropped now would not be sent. Drop them on the player's folder to send them.";
  if (UserCanceled) return "The transfer was canceled: it takes no more files.";
  return compat::Dialog::DropRefusal();
}

void CTransferDialog::OnDropRefused() {
  const std::string why = DropRefusal();
  // Sets the text only when it differs, so repeated refusals during one drag do not rewrite the
  // line.
  if (GetItemText(kInformationText) != why) SetItemText(kInformationText, why);
}

// Only lets go of the pointer; the list and the paths in it remain with their owner. TakesDrops is
// false from here on.
void CTransferDialog::StopTakingDrops() {
  ActiveList = nullptr;
  SetItemText(kInformationText, "");
}

void CTransferDialog::OnViewLogs() {
  // A result of 0 means nothing was chosen. The choice is passed on directly instead of coming
  // back as a command message.
  const int command = compat::TrackPopupMenu(TransferLogMenu(), Window());
  if (command != 0) OnOpenLog(command);
}

void CTransferDialog::OnOpenLog(int command) {
  switch (command) {
    case kTransferLogCommand: OpenReportFile(GetTransferLogPath()); break;
    case kExpansionLogCommand: OpenReportFile(GetExpansionLogPath()); break;
    case kExpansionListCommand: OpenReportFile(GetExpansionListPath()); break;
    case kTagWriteBackLogCommand: OpenReportFile(GetTagWriteBackLogPath()); break;
    default: break;
  }
}

// The addresses are read from settings, so only text that IsWebAddress accepts is handed on to be
// opened.
void CTransferDialog::OpenWebPage(const std::string& address) {
  if (IsWebAddress(address)) ShellOpenDocument(address);
}

void CTransferDialog::OnCompareResults() {
  std::string address;
  ReadRegistryString("URL_Tarnby", address);
  OpenWebPage(address);
}

void CTransferDialog::PostSpeedReport() {
  std::string address;
  ReadRegistryString("URL_TarnbyPost", address);
  // Checked before the processor and the player are queried, as the report has nowhere to go
  // without an address.
  if (!IsWebAddress(address)) return;
  const ProcessorInfo processor = ReadProcessorInfo();
  SpeedReport report;
  report.CpuMake = processor.Maker;
  report.CpuSpeed = std::to_string(RoundProcessorSpeed(processor.Mhz));
  report.Os = OperatingSystemText();
  report.Version = GetOwnVersionString();
  report.DeviceType = ReportDeviceType(device_.FamilyCode, device_.DriverId.Id[0]);
  // The hardware version is read first, so it stays in the report when only the firmware request
  // throws.
  try {
    report.HardwareVersion = device_.GetHardwareVersion();
    report.FirmwareVersion = device_.GetFirmwareVersion();
  } catch (const KernelDeviceException&) {
    // A player that no longer answers leaves its versions out of the report.
  }
  report.HundredthsMbps = LastThroughput;
  report.FileCount = FileCount;
  // The whole report travels in the query part of the address that is opened.
  ShellOpenDocument(address + FormatSpeedReportQuery(report));
}

// Expands each dropped path on its own, so that its line in the results can say what became of it.
// Paths that add nothing leave the count and the list alone.
void CTransferDialog::OnDropFiles(const std::vector<std::string>& paths) {
  if (!TakesDrops() || paths.empty()) return;
  // Each dropped path says what it added, or why it added nothing.
  for (const std::string& dropped : paths) {
    std::vector<std::string> added;
    const std::string why = ExpandAlone(dropped, added);
    if (added.empty()) {
      ShowFileResult(dropped, "not added: " + why);
      continue;
    }
    ShowFileResult(dropped, added.size() == 1 && added.front() == dropped
                                ? std::string("added to the transfer.")
                                : Format("%d files added to the transfer.", static_cast<int>(added.size())));
    // Count and list grow together so that OnProgress measures against the new total. The overall
    // bar can move back: one finished file of two stands at 500, and two more files make it 100 of
    // 400, or 250.
    FileCount += static_cast<int32_t>(added.size());
    // New paths join at the back, so they are sent after those already waiting.
    for (std::string& path : added) ActiveList->push_back(std::move(path));
  }
  // The count shown takes the dropped files in at once.
  SetItemText(kFileNumberText, Format("Processing file %d/%d.", std::max(FileNumber, 1), FileCount));
}

// Lets the conversion threads change the file bar without touching a control themselves. The
// timeout limits how long a job waits on a busy dialog thread, and without a window the message is
// dropped.
void CTransferDialog::SendToWindow(uint32_t message, uint32_t wParam, int32_t lParam) {
  const compat::Hwnd window = Window();
  if (window != compat::kNoWindow) compat::TheWindowSystem().SendMessage(window, message, wParam, lParam, kNotifySendTimeout);
}

// Called on a conversion job's thread with the dialog as `owner`, so it uses only SendToWindow and
// the two atomics. At the start lParam is the upper end of the bar's range; at the end it is the
// final position.
int CTransferDialog::OnTranscodeEvent(void* owner, int event, int32_t wParam, int32_t lParam) {
  auto& dialog = *static_cast<CTransferDialog*>(owner);
  switch (event) {
    case kTranscodeStarted: dialog.SendToWindow(kFileBarRangeMessage, 0, lParam); break;
    case kTranscodeProgress: dialog.SendToWindow(kFileBarPositionMessage, static_cast<uint32_t>(wParam), 0); break;
    case kTranscodeDone:
      dialog.SendToWindow(kFileBarPositionMessage, static_cast<uint32_t>(lParam), 0);
      dialog.TranscodeBusy.store(false);
      break;
    case kTranscodeFailed:
      // The error is stored before the busy flag falls, so a thread that sees the flag cleared
      // also finds the error code.
      dialog.TranscodeError.store(wParam);
      dialog.TranscodeBusy.store(false);
      break;
    default: break;
  }
  return 1;
}
