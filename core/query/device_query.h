// The query over a device: what the base KernelDevice::RunQuery runs, the helper that the tool and
// the report writer use to run one SELECT, and the extension's choice of play command.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/kernel_id.h"
#include "core/query/result_rows.h"

class CTableSource;
class KernelDevice;

// Makes the base KernelDevice::RunQuery run statements with this engine. The programs that serve
// queries (the Manager, the tools) call it once at start-up; until then every query returns 0.
void InstallDeviceQueryEngine();

// Runs one statement over the device's tables with the parser "DavudIzozuz.Parser" and fills `ids`
// with the "id" value of each result row read as a 64-bit number (Id[0] low, Id[1] high; a row
// without "id" gives 0). Returns false, with `ids` untouched, when the parser cannot be created,
// the statement is not a SELECT, or anything fails.
bool RunDeviceQuery(KernelDevice& device, const char* statement, std::vector<KernelId>& ids);

// The id of a result value: leading blanks, an optional sign, decimal digits (64-bit, wrapping).
KernelId QueryIdFromText(std::string_view text);

// Why RunSelect did not run a statement: the parser is missing, or the statement is not a SELECT.
class SelectNotRunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `sql` and runs it as a SELECT over `source`, appending the rows to `result`. Returns the
// statement's column labels (empty for a star select). Raises SelectNotRunError,
// sqlparser::SyntaxError, the engine's CQuorvixSQLException subclasses and device failures.
std::vector<std::string> RunSelect(CTableSource& source, std::string_view sql,
                                   CResultTable& result);

// The extension's play commands.
inline constexpr int kPlayCommandStream = 1068;    // stream the selection to the computer's player
inline constexpr int kPlayCommandTransfer = 1061;  // play through the transfer dialog

// kPlayCommandStream when the connected device (the extension's client) has a track database or can
// play on the computer, else kPlayCommandTransfer.
int GetDefaultPlayCommand(KernelDevice& connected_device);
