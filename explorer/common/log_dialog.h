// The "Transfer Logs" option page: one button per report of the last transfer, each opening its file.
#pragma once

#include "compat/ui/property_sheet.h"

inline constexpr int kLogDialogTemplate = 548;
inline constexpr int kFileListBuildLogButton = 1047;
inline constexpr int kTransferFileListButton = 1048;
inline constexpr int kTransferLogButton = 1049;
inline constexpr int kTagWriteBackLogButton = 1050;
inline constexpr int kSyncLogButton = 1134;

// Template 548, "Transfer Logs": the heading, then each button followed by its description.
compat::DialogTemplate LogDialogTemplate();

// A button opens its report (OpenReportFile: "Could not find log file." when there is none). The
// page saves nothing.
class CLogDlg : public compat::PropertyPage {
 public:
  CLogDlg();

 protected:
  void OnCommand(int id, int code) override;
};
