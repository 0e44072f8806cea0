/*
 * Checks shared ownership through RefPtr, the info holders built on shared records, and the
 * diagnostic output. Counted reports its destruction to a counter outside itself, which the tests
 * read after the object is gone. The holders copy their record when copied but share it through
 * GetRecord. The diagnostic tests catch the text through a hook that has to be removed before its
 * target string goes out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "orulib/device/info.h"
#include "orulib/base/log.h"
#include "orulib/device/refcounted.h"

namespace oru {
namespace {

class Counted : public RefCounted {
 public:
  explicit Counted(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { destroyed_->fetch_add(1); }

 private:
  std::atomic<int>* destroyed_;
};

TEST(RefPtrTest, CountsAndAssignment) {
  std::atomic<int> destroyed{0};
  RefPtr<Counted> a(new Counted(&destroyed));
  EXPECT_EQ(a->RefCountForTesting(), 1);
  {
    RefPtr<Counted> b = a;
    EXPECT_EQ(a->RefCountForTesting(), 2);
    b = b;  // self-assignment changes nothing
    EXPECT_EQ(a->RefCountForTesting(), 2);
    RefPtr<Counted> null;
    b = null;
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCountForTesting(), 1);
  }
  // Converting to the base type shares the same count, so the object survives until both pointers
  // let go.
  RefPtr<RefCounted> base = a;
  EXPECT_EQ(a->RefCountForTesting(), 2);
  base.Reset();
  EXPECT_EQ(destroyed.load(), 0);
  a.Reset();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefPtrTest, RecordCreationHoldsOneReference) {
  RefPtr<OruRecord> r;
  ASSERT_EQ(CreateRecord(&r), ORU_S_OK);
  // A count of 2 here would mean the creating reference was never handed over, and the record
  // would leak.
  EXPECT_EQ(r->RefCountForTesting(), 1);
}

// Run under ThreadSanitizer by tests/orulib/device/run-tsan.sh.
TEST(RefPtrTest, ConcurrentAddAndReleaseDestroyOnce) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> destroyed{0};
    RefPtr<Counted> shared(new Counted(&destroyed));
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < 8; ++t) {
      // Each thread gets its own reference, copied here: a RefPtr itself is not shared between threads.
      threads.emplace_back([mine = shared, &go] {
        // Spinning on the flag makes the threads start copying at nearly the same moment, which
        // raises the contention.
        while (!go.load()) {
        }
        // Each pass takes two references and drops two: one by Reset, one at the end of the scope.
        for (int i = 0; i < 2000; ++i) {
          RefPtr<Counted> copy = mine;
          RefPtr<Counted> another(copy);
          another.Reset();
        }
      });
    }
    go = true;
    shared.Reset();  // the threads' references keep it alive
    // The destruction count is final only after the joins, when each thread has dropped its own
    // reference.
    for (auto& th : threads) th.join();
    EXPECT_EQ(destroyed.load(), 1);
  }
}

TEST(OruInfoTest, CopyIsSeparateAndGetRecordIsShared) {
  OruInfoFile file;
  EXPECT_EQ(file.SetInt("fid", 16), ORU_S_OK);
  // Wider than 32 bits, so a narrowing anywhere in the holder would show.
  EXPECT_EQ(file.SetInt64("length", 5000000000LL), ORU_S_OK);
  OruInfoFile copy = file;
  copy.SetInt("fid", 32);
  EXPECT_EQ(file.GetInt("fid"), 16);
  EXPECT_EQ(copy.GetInt("fid"), 32);
  EXPECT_EQ(copy.GetString("length"), "5000000000");

  RefPtr<OruRecord> record = file.GetRecord();
  record->SetString("title", "Song");
  EXPECT_EQ(file.GetString("title"), "Song");
  EXPECT_EQ(record->ClaimOnce(), ORU_E_NOTIMPL);  // the holder claimed it

  EXPECT_EQ(file.GetString("absent"), "");
  EXPECT_EQ(file.GetInt("absent"), 0);

  // A record handed out outlives its holder.
  RefPtr<OruRecord> kept;
  {
    OruInfoStorage storage;
    storage.SetInt("storage_index", 1);
    kept = storage.GetRecord();
  }
  EXPECT_EQ(kept->GetInt("storage_index"), 1);
  // The holder's reference went with it, which leaves this pointer as the sole owner.
  EXPECT_EQ(kept->RefCountForTesting(), 1);
}

TEST(DiagnosticsTest, AssertFailedReportsAndReturns) {
  std::string seen;
  // Appends, so the text is complete even if it arrives in several pieces.
  SetDebugSinkHookForTesting([&](const std::string& text) { seen += text; });
  AssertFailed("../orucom/oru_protocol", 42, reinterpret_cast<const void*>(0x0BADF00D));
  LogSite{"../orucom/oru_hardware_win32", 7}.Printf("device %s\n", "busy");
  SetDebugSinkHookForTesting(nullptr);
  EXPECT_NE(seen.find("../orucom/oru_protocol(42) : ASSERTION FAILED, called by="), std::string::npos) << seen;
  // Searched without the leading zero, so a pointer printed with or without padding matches.
  EXPECT_NE(seen.find("badf00d"), std::string::npos) << seen;
  EXPECT_NE(seen.find("../orucom/oru_hardware_win32(7) : device busy\n"), std::string::npos) << seen;
}

// Shows both ways through the macro: 4 passes and gives 2 without any output, 3 is odd, so the
// assertion is reported and -1 returned.
int CheckedHalf(int value) {
  ORU_CHECK_OR_RETURN(value % 2 == 0, -1);
  return value / 2;
}

TEST(DiagnosticsTest, CheckOrReturnFailsTheCall) {
  std::string seen;
  SetDebugSinkHookForTesting([&](const std::string& text) { seen += text; });
  EXPECT_EQ(CheckedHalf(4), 2);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(CheckedHalf(3), -1);
  SetDebugSinkHookForTesting(nullptr);
  EXPECT_NE(seen.find("ASSERTION FAILED"), std::string::npos);
}

}  // namespace
}  // namespace oru
