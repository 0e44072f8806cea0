// Shell change notifications (SHChangeNotify): code that changed a folder tells the shell which item
// lists to read again. The notices go to the process-wide sink; nothing listens by default. A
// RecordingChangeNotifier keeps them for tests and for the shell host to print.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "compat/base/process_wide.h"
#include "compat/shell/item_id_list.h"

namespace compat {

struct ChangeNotice {
  std::int32_t event = 0;  // kShcne...
  std::uint32_t flags = 0;  // kShcnf...
  std::vector<std::uint8_t> first;   // the lists' bytes, terminator included; empty for null
  std::vector<std::uint8_t> second;
};

class ChangeNotifySink {
 public:
  virtual ~ChangeNotifySink() = default;
  virtual void Notify(const ChangeNotice& notice) = 0;
};

// Keeps every notice in order. Thread-safe.
class RecordingChangeNotifier : public ChangeNotifySink {
 public:
  void Notify(const ChangeNotice& notice) override;
  std::vector<ChangeNotice> Notices() const;
  void Clear();
  // One line per notice: the event's name ("RMDIR", "MKDIR", "UPDATEDIR" ... or its number in
  // hexadecimal), " flush" when flushed, then each list as `describe` names it (DescribeItemIdList by
  // default).
  std::vector<std::string> Lines(const std::function<std::string(const ItemIdList*)>& describe = {}) const;

 private:
  mutable std::mutex mutex_;
  std::vector<ChangeNotice> notices_;
};

// The process-wide sink (null: notices go nowhere).
ProcessWide<ChangeNotifySink>& ChangeNotifications();
using ScopedChangeNotifySink = ScopedProcessWide<ChangeNotifySink>;

// SHChangeNotify with item-id lists (kShcnfIdList): hands a copy of the lists to the sink. With
// kShcnfFlush the sink has seen the notice when the call returns (every sink here is synchronous).
void ShellChangeNotify(std::int32_t event, std::uint32_t flags, const ItemIdList* first, const ItemIdList* second);

}  // namespace compat
