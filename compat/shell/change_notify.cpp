/*
 * Carries a shell change notice from the code that changed a folder to the one process-wide sink.
 * ShellChangeNotify copies both item lists into a ChangeNotice and calls the sink on the caller's
 * own thread; with no sink set, the notice is dropped. The recording sink appends each notice
 * under its mutex and can later hand out copies or turn them into lines of text.
 */
#include "compat/shell/change_notify.h"

#include <cstdio>

#include "compat/shell/shell_types.h"

namespace compat {
namespace {

// An event without a name here becomes its bits in hexadecimal, at most "0x" and eight digits,
// which fits the 16-byte buffer.
std::string EventName(std::int32_t event) {
  switch (event) {
    case kShcneRenameItem: return "RENAMEITEM";
    case kShcneCreate: return "CREATE";
    case kShcneDelete: return "DELETE";
    case kShcneMkDir: return "MKDIR";
    case kShcneRmDir: return "RMDIR";
    case kShcneUpdateDir: return "UPDATEDIR";
    case kShcneUpdateItem: return "UPDATEITEM";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%X", static_cast<std::uint32_t>(event));
      return text;
    }
  }
}

}  // namespace

void RecordingChangeNotifier::Notify(const ChangeNotice& notice) {
  std::lock_guard<std::mutex> hold(mutex_);
  notices_.push_back(notice);
}

std::vector<ChangeNotice> RecordingChangeNotifier::Notices() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return notices_;
}

void RecordingChangeNotifier::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  notices_.clear();
}

std::vector<std::string> RecordingChangeNotifier::Lines(
    const std::function<std::string(const ItemIdList*)>& describe) const {
  std::vector<std::string> lines;
  // Notices() returns a copy, so describe runs without the mutex held and may itself call Notify
  // or Clear without a deadlock.
  for (const ChangeNotice& notice : Notices()) {
    std::string line = EventName(notice.event);
    if ((notice.flags & kShcnfFlush) != 0) line += " flush";
    for (const auto* bytes : {&notice.first, &notice.second}) {
      if (bytes->empty()) continue;
      const ItemIdList* list = AsItemIdList(bytes->data());
      line += " " + (describe ? describe(list) : DescribeItemIdList(list));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

ProcessWide<ChangeNotifySink>& ChangeNotifications() {
  static ProcessWide<ChangeNotifySink> sink([] { return std::shared_ptr<ChangeNotifySink>(); });
  return sink;
}

void ShellChangeNotify(std::int32_t event, std::uint32_t flags, const ItemIdList* first, const ItemIdList* second) {
  try {
    // The shared pointer keeps the sink alive through Notify even if another thread replaces it
    // meanwhile.
    const std::shared_ptr<ChangeNotifySink> sink = ChangeNotifications().Get();
    if (sink) sink->Notify(ChangeNotice{event, flags, ItemIdListBytes(first), ItemIdListBytes(second)});
  } catch (const std::exception& e) {
    // A notice only asks the open views to look again; one the host could not take is said, and a view
    // shows the change when it is next refreshed.
    std::fprintf(stderr, "shell change notice %s not delivered: %s\n", EventName(event).c_str(), e.what());
  }
}

}  // namespace compat
