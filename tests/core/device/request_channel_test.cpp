#include "core/device/request_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using request_channel::ReplyState;

// A request given the extended wait: its client wakes on the early completion and reads the word while the
// Manager may be writing the reply in. It must read the extended wait (or the reply), never "not answered",
// which would send it back to wait for a completion that does not come again (the reply's own signal is
// extended). The reader reads all through each write-back.
TEST(RequestChannel, AnExtendedRequestNeverReadsAsUnansweredWhileItsReplyIsWritten) {
  constexpr uint32_t kRequests = 2000;
  auto shared = std::make_unique<KernelRequest>();
  const auto reply = std::make_unique<KernelRequest>();
  std::atomic<uint32_t> extended{0};  // the request whose early completion was released
  std::atomic<uint32_t> read{0};      // the request the reader saw served
  std::atomic<bool> failed{false};
  std::thread manager([&] {
    for (uint32_t sequence = 1; sequence <= kRequests && !failed; ++sequence) {
      request_channel::PublishSequence(*shared, sequence);
      if (!request_channel::PublishExtendedWait(*shared, sequence, 1000) ||
          (extended.store(sequence), !request_channel::WriteBackReply(*shared, *reply, sequence))) {
        failed = true;
        break;
      }
      while (read.load() != sequence && !failed) std::this_thread::yield();
    }
  });
  uint32_t unanswered = 0;
  for (uint32_t sequence = 1; sequence <= kRequests && !failed; ++sequence) {
    while (extended.load() != sequence && !failed) std::this_thread::yield();
    for (;;) {
      const ReplyState state = request_channel::ReadReplyState(*shared, sequence);
      if (state == ReplyState::kPending) ++unanswered;
      if (state == ReplyState::kServed || state == ReplyState::kOther) break;
    }
    read.store(sequence);
  }
  failed = true;
  manager.join();
  EXPECT_EQ(unanswered, 0u);
  EXPECT_EQ(request_channel::ReadReplyState(*shared, kRequests), ReplyState::kServed);
}

}  // namespace
