/*
 * Names, writes and opens the text reports of a transfer. A report object is built with its path,
 * Begin creates the file and stamps it with the local time, WriteString adds lines, and Close or
 * the destructor ends it. Lines go straight to the file descriptor without a buffer of their own.
 * The clock behind the stamp is shared by the reports and guarded by a mutex.
 */
#include "explorer/common/report_files.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "compat/base/file_io.h"
#include "compat/ui/ui_services.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/shell_open.h"

namespace {

std::mutex theClockMutex;
ReportClock theClock;

std::time_t Now() {
  // The clock runs with the mutex held, so a replacement clock must not call SetReportClock.
  std::lock_guard<std::mutex> guard(theClockMutex);
  return theClock ? theClock() : std::time(nullptr);
}

std::string ReportPath(const char* name) { return GetTempFolder("reports") + name; }

}  // namespace

void SetReportClock(ReportClock clock) {
  std::lock_guard<std::mutex> guard(theClockMutex);
  theClock = std::move(clock);
}

std::string FormatReportTime(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  // AM and PM whatever the user's locale.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char text[64];
  const size_t n = ::strftime_l(text, sizeof text, "%I:%M:%S %p  %Y-%m-%d", &local, cLocale);
  return std::string(text, n);
}

std::string GetExpansionLogPath() { return ReportPath("_exlog.txt"); }
std::string GetExpansionListPath() { return ReportPath("_explist.txt"); }
std::string GetTransferLogPath() { return ReportPath("_txlog.txt"); }
std::string GetTagWriteBackLogPath() { return ReportPath("_twblog.txt"); }
std::string GetSyncLogPath() { return ReportPath("_synclog.txt"); }
std::string GetOutlookSyncLogPath() { return ReportPath("_outlsynclog.txt"); }

TempFile::TempFile(std::string path) : path_(std::move(path)) {}

TempFile::~TempFile() { Close(); }

int TempFile::Begin() {
  // A second Begin starts the report over: the old descriptor is closed first so that it does not
  // leak.
  Close();
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) return 0;
  WriteLine(FormatReportTime(Now()));
  return 1;
}

void TempFile::WriteString(std::string_view text) {
  if (IsOpen()) WriteLine(text);
}

void TempFile::WriteLine(std::string_view text) {
  // One write per line: a reader never sees half a line end.
  std::string line;
  line.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR is added just where none stands before the LF: "a\nb" becomes "a\r\nb", while "a\r\nb"
    // stays as it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) line += '\r';
    line += text[i];
  }
  line += "\r\n";
  compat::WriteAll(fd_, line);  // a full disk loses the line, never the report
}

void TempFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a repeated Close harmless and turns later WriteString calls into no-ops.
  fd_ = -1;
}

ExpansionLogFile::ExpansionLogFile() : TempFile(GetExpansionLogPath()) {}
ExpansionListFile::ExpansionListFile() : TempFile(GetExpansionListPath()) {}
TransferLogFile::TransferLogFile() : TempFile(GetTransferLogPath()) {}
TagWriteBackLogFile::TagWriteBackLogFile() : TempFile(GetTagWriteBackLogPath()) {}
OutlookSyncLogFile::OutlookSyncLogFile() : TempFile(GetOutlookSyncLogPath()) {}

bool OpenReportFile(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file opens too; a folder counts as missing.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ShowMessage(kLogFileMissingMessage, compat::kMbIconInformation);
    return false;
  }
  ShellOpenDocument(path);
  return true;
}
