/*
 * Tests assertion reporting from the call to the record it leaves in the system log. The tests
 * read the log as raw bytes, split it into records and compare the event code and texts. They
 * cover reports from the test's thread and from a runtime thread, and an installed handler that
 * tries to report again. Reading the log empties it, so a count covers just the reports since the
 * last read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "rplatform/debug_reporter.h"
#include "rplatform/objects.h"
#include "rplatform/status.h"
#include "rplatform/thread_object.h"
#include "runtime_fixture.h"

namespace oru {
namespace {

class DebugReporterTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    debug_ = Builtin<IRDebug>("IRDebug");
    log_ = Builtin<ISysLog>("ISysLog");
    ASSERT_TRUE(debug_ && log_);
  }

  // Event code and full text of each record in the ring, which is then empty.
  std::vector<std::pair<uint32_t, std::string>> Records() {
    const std::string ring = TakeRingBytes(log_);
    std::vector<std::pair<uint32_t, std::string>> records;
    // A record is a 12-byte header followed by its text. The header holds the event code in bytes
    // 0 to 3 and the text length in bytes 10 and 11, high byte first.
    for (size_t at = 0; at + 12 <= ring.size();) {
      auto byte = [&](size_t i) { return static_cast<uint8_t>(ring[at + i]); };
      const uint32_t event = uint32_t{byte(0)} << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
      const uint32_t length = byte(10) << 8 | byte(11);
      records.emplace_back(event, ring.substr(at + 12, length));
      // Records are padded to a multiple of 4: a 5-byte text makes 17 bytes, and the next record
      // starts 20 further on.
      at += (12 + length + 3) / 4 * 4;
    }
    return records;
  }

  IRDebug* debug_ = nullptr;
  ISysLog* log_ = nullptr;
};

// The assertion records are compact (an event code without flag bit 2): one NUL-ended text per conversion.
std::string Pieces(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p + '\0';
  return out;
}

TEST_F(DebugReporterTest, AssertionRecords) {
  debug_->ReportAssert("x > 0", "disk.cpp", 42);
  debug_->ReportAssert(nullptr, nullptr, 7);
  debug_->ReportAssert("UnhandledException: access violation", "data text", 0);
  debug_->ReportAssert("UnhandledException", nullptr, 0);
  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].first, 0xA00001u);
  EXPECT_EQ(records[0].second, Pieces({"???", "x > 0", "disk.cpp", "42", "<none>"}));
  EXPECT_EQ(records[1].second, Pieces({"???", "???", "???", "7", "<none>"}));
  EXPECT_EQ(records[2].first, 0xA00002u);
  EXPECT_EQ(records[2].second, Pieces({"???", "data text", "<none>"}));
  EXPECT_EQ(records[3].second, Pieces({"???", "<none>", "<none>"}));
}

// Handed to the thread by address, so it must live until the thread has been joined.
struct Reported {
  IRDebug* debug = nullptr;
  WEvent done;
};

void ReportFromRuntimeThread(uintptr_t argument) {
  auto* r = reinterpret_cast<Reported*>(argument);
  r->debug->ReportAssert("cond", "f.cpp", 3);
  // Signalled last, so the record is already in the log when the waiting test goes on.
  r->done.Set();
}

TEST_F(DebugReporterTest, TheRecordNamesTheReportingRuntimeThread) {
  Reported reported;
  reported.debug = debug_;
  ORThreadImpl* thread = platform_->NewThread();
  ASSERT_EQ(thread->StartThread(ReportFromRuntimeThread, reinterpret_cast<uintptr_t>(&reported), 0, 100, 1,
                                "disk worker"),
            0);
  reported.done.Wait(0);
  thread->Join();
  platform_->DeleteThread(thread);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].second, Pieces({"disk worker", "cond", "f.cpp", "3", "<none>"}));
}

// Globals, because the handler is a plain function pointer and gets no context argument.
std::atomic<int> g_handled{0};
std::string g_handled_condition;
IRDebug* g_debug = nullptr;

uint8_t Handler(const char* condition, const char* backtrace, const char* file, int32_t line) {
  ++g_handled;
  // Joins the strings without null checks, so the test must report a non-null condition and file.
  // The missing backtrace arrives as an empty string, hence the two bars in a row in "c||f|9".
  g_handled_condition = std::string(condition) + "|" + backtrace + "|" + file + "|" + std::to_string(line);
  // A report from inside the handler is dropped: the report that called it is still in progress.
  g_debug->ReportAssert("nested", "h.cpp", 1);
  return 1;  // asks for a debugger break, which does nothing
}

TEST_F(DebugReporterTest, TheHandlerRunsOnTheReportingThreadAndNestedReportsAreDropped) {
  g_debug = debug_;
  g_handled = 0;
  // Returns the handler it replaces, null when there was none.
  EXPECT_EQ(debug_->SetHandler(Handler), nullptr);
  debug_->ReportAssert("c", "f", 9);
  EXPECT_EQ(g_handled, 1);
  EXPECT_EQ(g_handled_condition, "c||f|9");
  // The nested report is dropped from the log too, not just kept from the handler.
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(debug_->SetHandler(nullptr), Handler);
  // Without a handler the report is still logged.
  debug_->ReportAssert("c", "f", 10);
  EXPECT_EQ(g_handled, 1);
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(DebugReporterTest, NoBacktraceIsAvailable) {
  char buffer[100];
  // A known filling shows whether the call writes to the buffer.
  std::memset(buffer, 'q', sizeof buffer);
  EXPECT_EQ(debug_->GetBacktrace(buffer, sizeof buffer), kRStatusNotAvailable);
  EXPECT_EQ(buffer[0], 'q');
  // The arguments are checked first, so a bad buffer is reported as such and not as a missing
  // backtrace.
  EXPECT_EQ(debug_->GetBacktrace(nullptr, 10), kRStatusInvalidArgument);
  EXPECT_EQ(debug_->GetBacktrace(buffer, 0), kRStatusInvalidArgument);
}

}  // namespace
}  // namespace oru
