// The search source: a search form's mode and terms become one SELECT over the device's "audio" table,
// run by the query engine; its ids are listed sorted and kept for later pages.
#include "manager/web/template_search.h"

#include <memory>

#include "core/device/device_exception.h"
#include "core/device/kernel_device.h"
#include "core/query/device_query.h"
#include "core/query/device_tables.h"
#include "core/query/select_statement.h"
#include "core/query/sql_exception.h"
#include "core/util/trim.h"
#include "manager/web/response_sink.h"
#include "manager/web/template.h"
#include "manager/web/template_sources.h"
#include "manager/web/text_escaping.h"
#include "sqlparser/parser.h"

namespace {

// Whether the parsed statement selects only "id" from "audio": what a condition written after
// "SELECT id FROM audio WHERE" may not change.
bool SelectsIdFromAudio(const sqlparser::ISelectStmt& statement) {
  // These lists count from 1, so Item(1) is the first element; the counts are checked before it is
  // read.
  if (statement.TableIdentList().Count() != 1 || statement.SelectExpressionList().Count() != 1) return false;
  if (statement.TableIdentList().Item(1)->Name() != "audio") return false;
  const sqlparser::IGenericStack& select = *statement.SelectExpressionList().Item(1);
  // The expression must be the bare column. An alias is refused too, as the result rows are later
  // looked up by the name "id".
  return select.Count() == 1 && select.Item(1)->ItemType() == sqlparser::EXPRESSIONITEM_COLUMN &&
         select.Item(1)->AsString() == "id" && select.AsName().empty();
}

}  // namespace

// Built on the first call and alive until the process ends. Each search that gets as far as
// running clears and refills this same object, so a caller that needs a stable list copies it.
SortableKernelIdArray& LastSearchResults() {
  static SortableKernelIdArray results;
  return results;
}

void ExpLoop::RunSearchResults(TemplateOutput& output, TemplateVariables& variables, KernelDevice& device) {
  // The rows run over a copy, so a search inside the loop body can refill the shared list without
  // disturbing this loop.
  const std::vector<KernelId> ids(LastSearchResults().begin(), LastSearchResults().end());
  RunTrackRows(ids, output, variables, device);
}

// Arg1 picks how the condition is built; the condition is then wrapped in a SELECT, parsed,
// checked for its shape and run. Failures are reported in "search_error", and no row runs for a
// refused condition.
void ExpLoop::RunSearch(TemplateOutput& output, TemplateVariables& variables, KernelDevice& device) {
  std::string* args[] = {&Arg1, &Arg2, &Arg3, &Arg4, &Arg5};
  for (std::string* arg : args) *arg = std::string(TrimText(*arg));
  const std::string& mode = Arg1;
  if (mode.empty()) return;

  // Terms stand between single quotes, which the dialect cannot escape.
  auto refuse_quotes = [&](std::initializer_list<const std::string*> terms) {
    for (const std::string* term : terms) {
      if (term->find('\'') != std::string::npos) {
        variables["search_error"] = kSearchQuoteRefused;
        return true;
      }
    }
    return false;
  };

  std::string condition;
  if (mode == "simple") {
    if (refuse_quotes({&Arg2, &Arg3, &Arg4, &Arg5})) return;
    // Each entry already holds the operator and the opening quote. Arg2 "abba" with Arg4 "sos"
    // gives artist?'abba' AND title?'sos' AND 1=1.
    const char* columns[] = {"artist?'", "album?'", "title?'", "genre?'"};
    const std::string* terms[] = {&Arg2, &Arg3, &Arg4, &Arg5};
    for (int i = 0; i < 4; ++i) {
      if (!terms[i]->empty()) condition += columns[i] + *terms[i] + "' AND ";
    }
    // Completes the trailing AND. With all four terms empty it is the whole condition, which holds
    // for every row.
    condition += "1=1";
  } else if (mode == "advanced") {
    // Every plus becomes a space, including one inside a quoted text.
    condition = ReplaceAll(Arg2, "+", " ");
    if (condition.empty()) return;
    // Set before the condition is checked, so the page can show it again even when it is refused.
    variables["last_sqlquery"] = EscapeHtmlText(condition);
  } else if (mode == "quick") {
    if (refuse_quotes({&Arg2})) return;
    condition = "artist?'" + Arg2 + "' OR album?'" + Arg2 + "' OR genre?'" + Arg2 + "' OR title?'" + Arg2 + "'";
  } else {
    variables["search_error"] = "Invalid search type: " + EscapeHtmlText(mode);
    return;
  }
  const std::string statement = "SELECT id FROM audio WHERE " + condition + ";";

  std::unique_ptr<sqlparser::IParser> parser = sqlparser::CreateParser(sqlparser::kParserClassName);
  if (!parser) {
    LastSearchResults().clear();
    variables["search_error"] = "Could not initialize search parser.";
    return;
  }
  // The condition must stay a condition: one statement that selects the ids of the audio table.
  try {
    // The statement adds its own semicolon, so one anywhere in the condition is refused, even
    // inside a quoted term such as "a;b". Throwing here shares the parser's refusal message below.
    if (condition.find(';') != std::string::npos) throw sqlparser::SyntaxError("two statements", 0);
    parser->ParseSQL(statement);
  } catch (const sqlparser::SyntaxError&) {
    variables["search_error"] = kSearchConditionRefused;
    return;
  }
  // Text that parses may still have changed the statement around it, so the parsed result is
  // checked. The null test must stay before the dereference.
  if (parser->StatementType() != sqlparser::STATEMENT_TYPE_SELECT || !parser->SelectStmt() ||
      !SelectsIdFromAudio(*parser->SelectStmt())) {
    variables["search_error"] = kSearchConditionRefused;
    return;
  }

  SortableKernelIdArray& results = LastSearchResults();
  // Cleared only once the condition is accepted: a refused one keeps the earlier results for later
  // pages, while a statement that fails in the engine or finds nothing leaves the list empty.
  results.clear();
  try {
    CTableSourceVazevev source(&device);
    CSelectStatement select(statement, parser->SelectStmt(), &source);
    select.Build();
    CResultTable table;
    select.Execute(&table);
    if (table.Rows().empty()) {
      variables["search_error"] = "No search results found.";
      return;
    }
    std::vector<KernelId> found;
    for (const auto& row : table.Rows()) {
      // A null row or one without "id" becomes an empty text and so id 0; it still counts as a
      // row.
      const std::string* id = row ? row->Lookup("id") : nullptr;
      found.push_back(IdFromArgument(id != nullptr ? *id : std::string_view()));
      results.push_back(found.back());
    }
    // Only the local list is sorted; the shared one keeps the order of the result rows.
    SortTracks(device, found);
    RunTrackRows(found, output, variables, device);
    // Reached only after the rows have run, so a search without hits does not overwrite the saved
    // query. The bare condition is saved, not the whole SELECT.
    if (Owner->Skins.write_string) Owner->Skins.write_string("SQL_LastSearchQuery", condition);
  } catch (const ConnectionReset&) {
    // The rethrowing handlers must stay above the std::exception one, which would otherwise turn
    // any such error derived from it into a search message.
    throw;
  } catch (const KernelDeviceException&) {
    throw;  // a device failure ends the page, as anywhere else
  } catch (const CQuorvixSQLException& e) {
    variables["search_error"] = "SQL Error: " + EscapeHtmlText(e.GetDescription());
  } catch (const std::exception&) {
    variables["search_error"] = "Invalid Query: '" + EscapeHtmlText(statement) + "'";
  }
}
