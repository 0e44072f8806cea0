#include "explorer/tools/reports/sql_report_page.h"

#include <fstream>

#include "compat/ui/ui_services.h"
#include "core/query/device_query.h"
#include "core/query/device_tables.h"
#include "core/query/sql_exception.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "explorer/tools/reports/query_report.h"
#include "sqlparser/parser.h"

using compat::ControlClass;

namespace {

constexpr const char* kFormats[] = {"Comma-Separated (txt)", "Tab-Delimited (txt)", "HTML Table (html)",
                                    "XML Document (xml)"};


}  // namespace

compat::DialogTemplate SqlReportTemplate() {
  compat::DialogTemplate templ{kSqlReportTemplate, "Content Reports", {}};
  auto add = [&](int id, ControlClass kind, const char* caption, uint32_t style = 0) {
    templ.controls.push_back({id, kind, caption, style});
  };
  add(compat::kIdStatic, ControlClass::kStatic, "SQL Query:");
  add(kSqlQueryEdit, ControlClass::kEdit, "", compat::kStyleTabStop);
  add(compat::kIdStatic, ControlClass::kStatic, "Output Format:");
  add(kSqlFormatCombo, ControlClass::kComboBox, "", compat::kStyleTabStop);
  add(kSqlGenerateButton, ControlClass::kButton, "Generate Report", compat::kStyleTabStop);
  add(kSqlDefaultTracklistButton, ControlClass::kButton, "Make Default Tracklist", compat::kStyleTabStop);
  add(kSqlHelpButton, ControlClass::kButton, "More SQL Help and Examples", compat::kStyleTabStop);
  add(compat::kIdStatic, ControlClass::kStatic,
      "Tables: audio (id, artist, album, tracknum, title, genre, composer, year, comment, length, codec, bitrate, "
      "size, locked, rating, playcount), data (id, name, size), playlist (id, name), plitem (id, plid, pos, aid).");
  add(compat::kIdStatic, ControlClass::kStatic,
      "Operators: = != < > <= >= ? (contains) # (does not contain), AND, OR, NOT, ORDER BY, DISTINCT.");
  add(compat::kIdStatic, ControlClass::kStatic,
      "String literals must be single-quoted.  String comparisons are case-insensitive.");
  return templ;
}

ReportFormat ReportFormatOf(const std::string& formatText) {
  if (formatText.find("Comma") != std::string::npos) return {'c', "sqlout.txt"};
  if (formatText.find("Delim") != std::string::npos) return {'t', "sqlout.txt"};
  if (formatText.find("HTML") != std::string::npos) return {'h', "sqlout.html"};
  if (formatText.find("XML") != std::string::npos) return {'x', "sqlout.xml"};
  return {};
}

CSQLGenDlg::CSQLGenDlg(KernelDevice& device) : compat::PropertyPage(SqlReportTemplate()), device_(device) {
  ReadRegistryString("SQL_LastQuery", query_);
}

bool CSQLGenDlg::OnInitDialog() {
  for (const char* format : kFormats) AddString(kSqlFormatCombo, format);
  SetCurSel(kSqlFormatCombo, 2);
  format_ = kFormats[2];
  compat::PropertyPage::OnInitDialog();
  return true;
}

void CSQLGenDlg::DoDataExchange(compat::DataExchange& dx) {
  dx.ComboText(kSqlFormatCombo, format_);
  dx.Text(kSqlQueryEdit, query_);
}

void CSQLGenDlg::OnCommand(int id, int code) {
  if (code == compat::kBnClicked) {
    if (id == kSqlGenerateButton) {
      RunQuery();
      return;
    }
    if (id == kSqlDefaultTracklistButton) {
      query_ = theEdition.Kind == 4
                   ? "SELECT artist, album, tracknum, title, codec, length, size, bitrate, year, genre, composer, "
                     "rating, playcount, comment, locked FROM audio ORDER BY artist, album, tracknum, title"
                   : "SELECT artist, album, tracknum, title, codec, length, size, bitrate, year, genre, comment, "
                     "locked FROM audio ORDER BY artist, album, tracknum, title";
      format_ = kFormats[2];
      UpdateData(false);
      SetCurSel(kSqlFormatCombo, 2);
      RunQuery();
      return;
    }
    if (id == kSqlHelpButton) {
      std::string url;
      if (ReadRegistryString("URL_HelpSQL", url) == 0 || url.empty()) ReadRegistryString("URL_Help", url);
      ShellOpenDocument(url);
      return;
    }
  }
  compat::PropertyPage::OnCommand(id, code);
}

void CSQLGenDlg::RunQuery() {
  if (!UpdateData(true)) return;
  WriteRegistryString("SQL_LastQuery", query_);
  const ReportFormat format = ReportFormatOf(format_);
  const std::string path = GetTempFolder("reports") + format.file;
  bool created = false;
  if (!format.file.empty()) {
    std::ofstream empty(path, std::ios::binary | std::ios::trunc);
    created = static_cast<bool>(empty);
  }
  try {
    CTableSourceVazevev source(&device_);
    CResultTable result;
    const std::vector<std::string> labels = RunSelect(source, query_, result);
    if (!created || !WriteQueryResult(result, path, labels, query_, format.mode)) {
      Inform("Could not create the output file.");
      return;
    }
  } catch (const SelectNotRunError& error) {
    if (std::string(error.what()).find("parser") != std::string::npos) {
      Inform("DavudIzozuz is not properly installed.  Please reboot and reinstall " + theEdition.ExplorerTitle + ".");
    } else {
      Inform("Only SELECT statements are supported in this version.");
    }
    return;
  } catch (const CQuorvixSQLException& error) {
    Inform("The SQL engine encountered a problem:\n\n" + error.GetDescription());
    return;
  } catch (const sqlparser::SyntaxError& error) {
    Inform("The SQL engine encountered a problem:\n\n" + std::string(error.what()));
    return;
  } catch (const std::exception&) {
    Inform("Could not perform query.");
    return;
  }
  ShellOpenDocument(path);
}
