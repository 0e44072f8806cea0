// The tray's Disconnect, held against the Explorer's connects until the user connects again.
//
// A folder window that is open when the user disconnects connects again at its next request: clearing
// its views makes them read the folder anew, and VerifyDevice connects before it answers. So after a
// Disconnect the connect requests (VerifyDevice and OpenDevice) of every client thread that asked to
// connect before it are answered without connecting, until the user connects from the tray or opens
// the player anew: from the tray, or with a program whose thread has not asked before (a new folder
// window, a shell command, a transfer), whose first connect request ends the hold. Callers are told
// apart by the request's thread id. User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ConnectHold {
 public:
  // How many client threads are remembered; the one that asked longest ago is forgotten first.
  static constexpr std::size_t kRemembered = 64;

  // The tray's Disconnect: the threads that asked to connect so far are held.
  void Begin() { held_ = true; }
  // The tray's Connect or Open.
  void End() { held_ = false; }
  bool Held() const { return held_; }

  // A connect request of client thread `thread`: true when it is to be answered without connecting. A
  // thread that is not held ends the hold and is remembered.
  bool Holds(int32_t thread);

 private:
  bool held_ = false;
  std::vector<int32_t> threads_;  // the threads that asked to connect, the latest last
};
