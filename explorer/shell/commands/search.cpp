/*
 * Turns what the user types into a query on the table audio and keeps the matching ids in
 * theSearchResults. Both searches loop over their dialog until there is usable text or the user
 * cancels, and both end in RunSearch, which builds the statement, asks the device and remembers
 * the condition. The advanced search first has its condition parsed locally, so that a mistake can
 * be explained without a device call. RunSearch lets exceptions out, and the two searches show
 * them through Report.
 */
#include "explorer/shell/commands/search.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "compat/ui/ui_services.h"
#include "core/device/request_channel.h"
#include "core/query/device_tables.h"
#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "sqlparser/parser.h"

using compat::ControlClass;
using compat::kIdStatic;

namespace {

constexpr const char* kLastSearchValue = "SQL_LastSearchQuery";
// The columns of the table audio (CTableVazevevAudio).
constexpr int kAudioColumnCount = 16;

compat::DialogTemplate AdvancedTemplate() {
  return compat::DialogTemplate{
      kAdvancedSearchTemplate,
      "Advanced Search",
      {{kIdStatic, ControlClass::kGroupBox, "Fields", 0},
       {kIdStatic, ControlClass::kStatic,
        "id, artist, album, tracknum, title, genre, year, comment, length, bitrate, size, codec, locked", 0},
       {kAdvancedSearchFieldsLabel, ControlClass::kStatic, "composer, rating, playcount", compat::kStyleHidden},
       {kIdStatic, ControlClass::kGroupBox, "Operators", 0},
       {kIdStatic, ControlClass::kStatic, "+, -, /, *, <>, =, !=, <, >, <=, >=, AND, OR\n? (contains)\n# (does not contain)",
        0},
       {kIdStatic, ControlClass::kGroupBox, "Examples", 0},
       {kIdStatic, ControlClass::kStatic,
        "(Please single-quote strings.)\nartist='beatles' AND length < 300\ngenre='rock' OR genre='classical' AND "
        "year=1995",
        0},
       {kAdvancedSearchEdit, ControlClass::kEdit, "", compat::kStyleTabStop},
       {compat::kIdOk, ControlClass::kButton, "Search", compat::kStyleTabStop}}};
}

compat::DialogTemplate SimpleTemplate() {
  return compat::DialogTemplate{
      kSimpleSearchTemplate,
      "Simple Search",
      {{kSimpleSearchEdit, ControlClass::kEdit, "", compat::kStyleTabStop},
       {compat::kIdOk, ControlClass::kButton, "Search", compat::kStyleTabStop},
       {kIdStatic, ControlClass::kStatic, "This finds matches in Artist, Album, Title, or Genre fields.", 0}}};
}

// The stored condition as the advanced dialog starts with it.
std::string InitialCondition() {
  std::string text;
  ReadRegistryString(kLastSearchValue, text);
  // The stored value may be a whole statement as well as a bare condition: "SELECT id FROM audio
  // WHERE year=1995;" comes out as " year=1995". The semicolons go because RunSearch adds the
  // closing one itself.
  if (const std::size_t where = text.find("WHERE"); where != std::string::npos) text = text.substr(where + 5);
  text.erase(std::remove(text.begin(), text.end(), ';'), text.end());
  return text;
}

// What the query engine cannot read in `condition` (empty when it reads it): the parser's syntax error, or a
// column that the table audio does not have. The device is not asked.
std::string UnreadableCondition(const std::string& condition) {
  const std::unique_ptr<sqlparser::IParser> parser = sqlparser::CreateParser(sqlparser::kParserClassName);
  // Without a parser or a parsed SELECT there is nothing to check, and the empty answer lets the
  // condition go on to the device.
  if (!parser) return {};
  try {
    parser->ParseSQL("SELECT id FROM audio WHERE " + condition);
  } catch (const sqlparser::SyntaxError& error) {
    return std::string("The search condition cannot be read: ") + error.what();
  }
  const std::shared_ptr<const sqlparser::ISelectStmt> select = parser->SelectStmt();
  if (!select) return {};
  const CTableVazevevAudio audio(nullptr);
  const sqlparser::IGenericStack& where = select->WhereExpressionStack();
  // The stack counts from 1, hence the bounds.
  for (int i = 1; i <= where.Count(); ++i) {
    const sqlparser::IExpressionItem& item = *where.Item(i);
    if (item.ItemType() != sqlparser::EXPRESSIONITEM_COLUMN) continue;
    const std::string& column = item.AsString();
    std::string columns;
    bool known = false;
    // Runs over all the columns even after a match, because the same loop collects the list of
    // fields for the message.
    for (int c = 0; c < kAudioColumnCount; ++c) {
      known = known || audio.GetColumnName(c) == column;
      columns += (c == 0 ? "" : ", ") + audio.GetColumnName(c);
    }
    if (!known) {
      return "The search condition cannot be read: there is no field " + item.AsString() + " (the fields: " + columns +
             ").";
    }
  }
  return {};
}

// A search's failure to reach the device.
bool Report(const std::exception& error) {
  ShowKernelError("Could not search the device.", error);
  return false;
}

}  // namespace

CSearchDlg::CSearchDlg(compat::Hwnd parent) : compat::Dialog(AdvancedTemplate(), parent) {}

bool CSearchDlg::OnInitDialog() {
  compat::Dialog::OnInitDialog();
  // The template starts this label hidden. It is only a hint: UnreadableCondition accepts these
  // columns whatever the edition.
  ShowItem(kAdvancedSearchFieldsLabel, theEdition.Kind == 4);
  return true;
}

void CSearchDlg::DoDataExchange(compat::DataExchange& dx) { dx.Text(kAdvancedSearchEdit, Condition); }

CSearchSimpleDlg::CSearchSimpleDlg(compat::Hwnd parent) : compat::Dialog(SimpleTemplate(), parent) {}

void CSearchSimpleDlg::DoDataExchange(compat::DataExchange& dx) { dx.Text(kSimpleSearchEdit, Text); }

std::string SimpleSearchCondition(const std::string& text) {
  // The text goes in as it is, so it must not hold a single quote, which would end the string
  // early; DoSimpleSearch turns such text back. It goes in four times, so ten more characters make
  // the statement 40 longer.
  return "artist?'" + text + "' OR album?'" + text + "' OR genre?'" + text + "' OR title?'" + text + "'";
}

bool DoAdvancedSearch() {
  std::string condition = InitialCondition();
  for (;;) {
    CSearchDlg dialog(GetMessageOwnerWnd());
    dialog.Condition = condition;
    if (dialog.DoModal() != compat::kIdOk) return false;
    condition = dialog.Condition;
    if (!condition.empty()) break;
  }
  // An unreadable condition ends the command after the message; the dialog is not shown again and
  // the earlier results stay.
  if (const std::string unreadable = UnreadableCondition(condition); !unreadable.empty()) {
    ShowFailure(unreadable, compat::kMbIconInformation);
    return false;
  }
  try {
    return RunSearch(condition);
  } catch (const std::exception& error) {
    return Report(error);
  }
}

bool DoSimpleSearch() {
  std::string text;
  for (;;) {
    CSearchSimpleDlg dialog(GetMessageOwnerWnd());
    dialog.Text = text;
    if (dialog.DoModal() != compat::kIdOk) return false;
    text = dialog.Text;
    if (text.find('\'') != std::string::npos) {
      ShowMessage("Search text cannot contain the ' character.", compat::kMbIconInformation);
      continue;
    }
    if (!text.empty()) break;
  }
  try {
    return RunSearch(SimpleSearchCondition(text));
  } catch (const std::exception& error) {
    return Report(error);
  }
}

bool RunSearch(const std::string& condition) {
  const std::string statement = "SELECT id FROM audio WHERE " + condition + ";";
  // The fixed parts count too: 27 characters before the condition and the semicolon after it, so
  // the condition itself may have at most the limit less 28 bytes.
  if (statement.size() > request_channel::kClientMaxPathBytes) {
    ShowMessage(request_channel::kClientQueryTooLong, compat::kMbIconInformation);
    return false;
  }
  // Emptied before the device is asked, so after an exception the list holds no old rows, only
  // those read up to then.
  theSearchResults.clear();
  theSearchResults.shrink_to_fit();
  KernelDevice& device = NamespaceDevice();
  KernelId id;
  // A non-zero answer already brings the first row in `id`, which is why the loop stores before it
  // asks for the next one.
  if (device.RunQuery(statement.c_str(), id) != 0) {
    do {
      theSearchResults.push_back(id);
    } while (device.NextQueryResult(id) != 0);
  }
  if (theSearchResults.empty()) {
    ShowMessage("Search produced no matches.", compat::kMbIconInformation);
    return false;
  }
  // Stored only after a search with matches. The simple search passes here too, so the advanced
  // dialog next opens with the condition that was built for it.
  WriteRegistryString(kLastSearchValue, condition);
  RefreshExplorerViews();
  return true;
}
