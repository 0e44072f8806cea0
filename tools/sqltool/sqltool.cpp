// sqltool: runs one SELECT over a device fixture file (the in-memory device's JSON) and prints the
// result: a header line with the column labels, then one line per row, fields separated by tabs.
// A star select takes its labels from the first row. Backslashes, tabs and line breaks inside
// values are written as \\, \t, \n and \r. Errors go to standard error and the exit status is 1.
//
//   sqltool FIXTURE.json "SELECT title, year FROM audio WHERE artist ? 'beat' ORDER BY year"
//   sqltool FIXTURE.json < statement.sql
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/query/device_query.h"
#include "core/query/device_tables.h"
#include "core/query/sql_exception.h"
#include "sqlparser/parser.h"
#include "testsupport/memory_device.h"
#include "tools/tool_text.h"

namespace {

void PrintLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += EscapeToolText(fields[i]);
  }
  std::cout << line << '\n';
}

int Usage() {
  std::cerr << "usage: sqltool FIXTURE.json [STATEMENT]\n"
               "Runs one SELECT over the device described by the fixture; the statement is read\n"
               "from standard input when not given.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return Usage();
  std::string sql;
  if (argc == 3) {
    sql = argv[2];
  } else {
    sql.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  try {
    MemoryDevice device;
    device.LoadFile(argv[1]);
    CTableSourceVazevev source(&device);
    CResultTable result;
    std::vector<std::string> labels = RunSelect(source, sql, result);
    if (labels.empty() && result.GetSize() > 0 && result.GetAt(0) != nullptr) {
      for (const auto& entry : result.GetAt(0)->Entries()) labels.push_back(entry.first);
    }
    PrintLine(labels);
    for (const auto& row : result.Rows()) {
      if (!row) continue;
      std::vector<std::string> fields;
      for (const std::string& label : labels) {
        const std::string* value = row->Lookup(label);
        fields.push_back(value != nullptr ? *value : std::string());
      }
      PrintLine(fields);
    }
    return 0;
  } catch (const CQuorvixSQLException& e) {
    std::cerr << e.GetDescription() << '\n';
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
  }
  return 1;
}
