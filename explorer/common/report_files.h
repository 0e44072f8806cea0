// The report files of a transfer: plain-text logs in the working folder's "reports" sub-folder, one
// file per kind, replaced by the next run.
//
// Format: UTF-8 text with CR LF line ends; the first line is the local time the report was started
// ("%I:%M:%S %p  %Y-%m-%d", two blanks before the date); every later line is one WriteString. Each
// line is flushed as it is written, so a report can be read while it is still being written and is
// complete up to its last line if the process ends. A report object belongs to one thread.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// The clock of the time line: seconds since 1970, shown in the local time zone.
using ReportClock = std::function<std::time_t()>;
// Replaces the clock of every report started later (tests); null restores the system clock.
void SetReportClock(ReportClock clock);

// The time line of a report started at `when` (local time).
std::string FormatReportTime(std::time_t when);

// Full paths of the reports; each call creates the "reports" folder when it is missing.
std::string GetExpansionLogPath();     // "_exlog.txt", how the file list was built
std::string GetExpansionListPath();    // "_explist.txt", the final transfer list
std::string GetTransferLogPath();      // "_txlog.txt", the transfer itself
std::string GetTagWriteBackLogPath();  // "_twblog.txt", tag write-back to the computer's files
std::string GetSyncLogPath();          // "_synclog.txt", the synchronisation analysis
std::string GetOutlookSyncLogPath();   // "_outlsynclog.txt", the contact synchronisation

// One report. Constructing it only keeps the path; Begin creates the file.
class TempFile {
 public:
  explicit TempFile(std::string path);
  virtual ~TempFile();  // closes the file
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file (an old one is truncated in place, so a viewer holding it open sees the new
  // content) and writes the time line. Returns 1, or 0 when the file cannot be opened; a report
  // whose start failed swallows every line.
  virtual int Begin();
  // Writes the text and a line end and flushes; every "\n" inside the text is written as CR LF.
  // Nothing happens when the report is not open.
  virtual void WriteString(std::string_view text);
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  void WriteLine(std::string_view text);

  std::string path_;
  int fd_ = -1;
};

class ExpansionLogFile : public TempFile {
 public:
  ExpansionLogFile();
};

class ExpansionListFile : public TempFile {
 public:
  ExpansionListFile();
};

class TransferLogFile : public TempFile {
 public:
  TransferLogFile();
};

class TagWriteBackLogFile : public TempFile {
 public:
  TagWriteBackLogFile();
};

class OutlookSyncLogFile : public TempFile {
 public:
  OutlookSyncLogFile();
};

inline constexpr const char* kLogFileMissingMessage = "Could not find log file.";

// Opens a report with the desktop's opener, or shows "Could not find log file." (information icon)
// when the file does not exist. Returns whether it was handed to the opener.
bool OpenReportFile(const std::string& path);
