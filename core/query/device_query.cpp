/*
 * Runs one SELECT text over a device and reduces its rows to ids. RunDeviceQuery wraps the device
 * in a table source, RunSelect parses, builds and executes the statement into a result table, and
 * each row's "id" text is turned back into a KernelId. Exceptions from any of these steps end in
 * RunDeviceQuery as false.
 */
#include "core/query/device_query.h"

#include <cstdint>

#include "core/device/kernel_device.h"
#include "core/query/device_tables.h"
#include "core/query/select_statement.h"
#include "core/query/sql_text.h"
#include "sqlparser/parser.h"

void InstallDeviceQueryEngine() { SetDeviceQueryFunction(&RunDeviceQuery); }

KernelId QueryIdFromText(std::string_view text) {
  // The low 32 bits go to Id[0] and the high 32 bits to Id[1]: "4294967298" (2^32 + 2) gives Id[0]
  // = 2 and Id[1] = 1.
  const uint64_t value = SqlTextToNumber(text);
  return KernelId(static_cast<int32_t>(static_cast<uint32_t>(value)),
                  static_cast<int32_t>(static_cast<uint32_t>(value >> 32)), 0, 0);
}

std::vector<std::string> RunSelect(CTableSource& source, std::string_view sql,
                                   CResultTable& result) {
  std::unique_ptr<sqlparser::IParser> parser = sqlparser::CreateParser(sqlparser::kParserClassName);
  if (!parser) throw SelectNotRunError("The SQL parser cannot be created.");
  parser->ParseSQL(sql);
  if (parser->StatementType() != sqlparser::STATEMENT_TYPE_SELECT) {
    throw SelectNotRunError("Only SELECT statements can be run.");
  }
  CSelectStatement statement(std::string(sql), parser->SelectStmt(), &source);
  statement.Build();
  statement.Execute(&result);
  return statement.ColumnLabels;
}

bool RunDeviceQuery(KernelDevice& device, const char* statement, std::vector<KernelId>& ids) {
  try {
    CTableSourceVazevev source(&device);
    CResultTable result;
    RunSelect(source, statement != nullptr ? statement : "", result);
    // Ids are gathered here and moved out only at the end, so a failure midway leaves the caller's
    // list untouched.
    std::vector<KernelId> found;
    found.reserve(result.Rows().size());
    for (const auto& row : result.Rows()) {
      if (!row) continue;
      const std::string* id = row->Lookup("id");
      found.push_back(QueryIdFromText(id != nullptr ? *id : std::string_view()));
    }
    ids = std::move(found);
    return true;
  } catch (const std::exception&) {
    // Every failure of a query gives 0; the message is shown nowhere.
    return false;
  }
}

int GetDefaultPlayCommand(KernelDevice& connected_device) {
  if (connected_device.HasTrackDatabase() != 0 || connected_device.CanPlayOnComputer() != 0) {
    return kPlayCommandStream;
  }
  return kPlayCommandTransfer;
}
