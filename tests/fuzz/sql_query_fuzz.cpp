// Fuzz target for the SQL parser and the query engine: any bytes as a statement, parsed and, when
// it is a SELECT of at most three tables, run over a small in-memory device, both through the
// select helper and the device's RunQuery. Syntax errors, the engine's SQL exceptions and "not a
// SELECT" are the expected failures; anything else (another exception, a crash, a sanitizer report)
// is a bug.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/query/device_query.h"
#include "core/query/device_tables.h"
#include "core/query/sql_exception.h"
#include "sqlparser/parser.h"
#include "testsupport/memory_device.h"

namespace {

const char* const kSqlFuzzFixture = R"({
  "tracks": [{"id": 1, "artist": "The Beat", "title": "Heartbeat", "year": 1995, "length": 225},
             {"id": 4294967301, "artist": "the beat", "title": "", "year": 0, "codec": "ogg"},
             {"id": 3, "artist": "\u00c9t\u00e9", "title": "-5", "rating": 99, "filetype": 0}],
  "data": [{"name": "a.txt", "size": 10}, {"name": "dir", "children": [{"name": "x", "size": 3}]}],
  "playlists": [{"name": "p", "tracks": [1, 3, 1]}, {"name": "q"}]
})";

MemoryDevice& SqlFuzzDevice() {
  static MemoryDevice* device = [] {
    auto* d = new MemoryDevice();
    d->LoadJson(kSqlFuzzFixture);
    InstallDeviceQueryEngine();
    return d;
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sql(reinterpret_cast<const char*>(data), size);
  MemoryDevice& device = SqlFuzzDevice();

  auto parser = sqlparser::CreateParser(sqlparser::kParserClassName);
  try {
    parser->ParseSQL(sql);
  } catch (const sqlparser::SyntaxError&) {
    return 0;
  }
  // Joins of many tables are slow by design (every combination is tested): keep inputs quick.
  if (parser->StatementType() != sqlparser::STATEMENT_TYPE_SELECT ||
      parser->SelectStmt()->TableIdentList().Count() > 3) {
    return 0;
  }
  try {
    CTableSourceVazevev source(&device);
    CResultTable result;
    RunSelect(source, sql, result);
  } catch (const CQuorvixSQLException&) {
  } catch (const SelectNotRunError&) {
  }
  KernelId out;
  if (device.RunQuery(sql.c_str(), out) > 0) {
    while (device.NextQueryResult(out) != 0) {
    }
  }
  return 0;
}
