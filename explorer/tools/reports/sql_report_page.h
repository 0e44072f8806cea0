// The "Content Reports" page of the "Logs and Reports" sheet: an SQL SELECT over the device's tables,
// written as a report file and opened with the document opener.
#pragma once

#include <string>

#include "compat/ui/property_sheet.h"

class KernelDevice;

inline constexpr int kSqlReportTemplate = 545;
inline constexpr int kSqlFormatCombo = 1035;
inline constexpr int kSqlQueryEdit = 1036;
inline constexpr int kSqlDefaultTracklistButton = 1037;
inline constexpr int kSqlGenerateButton = 1038;
inline constexpr int kSqlHelpButton = 1046;

compat::DialogTemplate SqlReportTemplate();

// The mode letter ('c', 't', 'h', 'x') and file name of a format text, searched for "Comma", "Delim",
// "HTML", "XML" in this order; mode 0 and an empty name when none occurs.
struct ReportFormat {
  char mode = 0;
  std::string file;
};
ReportFormat ReportFormatOf(const std::string& formatText);

class CSQLGenDlg : public compat::PropertyPage {
 public:
  // Reads SQL_LastQuery into the query.
  explicit CSQLGenDlg(KernelDevice& device);

  // Runs the query and writes and opens the report; failures are shown.
  void RunQuery();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;

 private:
  KernelDevice& device_;
  std::string query_;
  std::string format_;
};
