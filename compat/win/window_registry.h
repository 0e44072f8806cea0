// The per-user registry of windows: one small file per window in a private folder of the runtime
// folder, naming the window's class, parent, process and owner. An owner is one window-system
// instance; it holds an flock on "<owner>.lock" for its whole life and receives messages on
// "<owner>.sock" (or, for the windows of a thread that reads its own socket, "<owner>.<mailbox>.sock",
// beside which the thread's doorbell page lies),
// so an owner whose lock is free is dead, whatever became of its process id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compat/win/window_system.h"

namespace compat {

struct WindowEntry {
  Hwnd window = kNoWindow;
  std::string class_name;
  Hwnd parent = kNoWindow;
  std::int32_t pid = 0;
  std::string owner;
  std::uint32_t mailbox = 0;  // the socket of the window's thread; 0: the owner's socket
};

// The registry's folder in the user's runtime folder (RuntimeDir). Throws as RuntimeDir does.
std::filesystem::path WindowRegistryFolder();

class WindowRegistry {
 public:
  // Makes or checks the private folder `dir`. Throws SystemError / InvalidArgument.
  explicit WindowRegistry(std::filesystem::path dir);

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path LockPath(const std::string& owner) const;
  // The owner's socket (mailbox 0) or the socket of one of its threads: its file name, its path.
  static std::string SocketName(const std::string& owner, std::uint32_t mailbox = 0);
  std::filesystem::path SocketPath(const std::string& owner, std::uint32_t mailbox = 0) const;
  // The doorbell page of one of an owner's thread mailboxes ("<owner>.<mailbox>.bell").
  std::filesystem::path BellPath(const std::string& owner, std::uint32_t mailbox) const;

  // The next handle, rising, never handed out twice (kNoWindow when the range is used up).
  Hwnd Allocate();
  // Writes the entry (replacing the whole file at once). Throws SystemError.
  void Add(const WindowEntry& entry);
  void Remove(Hwnd window);
  // The entry of a handle, std::nullopt when there is none or it is damaged.
  std::optional<WindowEntry> Read(Hwnd window) const;
  // Every entry, by rising handle.
  std::vector<WindowEntry> ReadAll() const;

  // True while the owner holds its lock.
  bool OwnerAlive(const std::string& owner) const;
  // Removes the files of an owner found dead (its sockets too) and the entry that pointed at it.
  void Forget(const WindowEntry& dead);
  // The file of a handle's entry.
  std::filesystem::path EntryPath(Hwnd window) const;

 private:

  std::filesystem::path dir_;
};

}  // namespace compat
