/*
 * Keeps a process-wide table from format name to id, with one mutex held over each lookup and
 * insertion.
 */
#include "explorer/frame/clipboard_formats.h"

#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, uint16_t, std::less<>>& Formats() {
  static std::map<std::string, uint16_t, std::less<>> formats;
  return formats;
}
}  // namespace

uint16_t RegisterClipboardFormat(std::string_view name) {
  std::lock_guard<std::mutex> hold(Lock());
  auto& formats = Formats();
  const auto it = formats.find(name);
  if (it != formats.end()) return it->second;
  // The table's size gives the next free id because entries are never removed: the first name gets
  // 0xC000, the third 0xC002.
  const auto id = static_cast<uint16_t>(0xC000 + formats.size());
  formats.emplace(std::string(name), id);
  return id;
}

uint16_t FindClipboardFormat(std::string_view name) {
  std::lock_guard<std::mutex> hold(Lock());
  const auto it = Formats().find(name);
  return it == Formats().end() ? 0 : it->second;
}
