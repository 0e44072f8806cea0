// The behaviour of the test peer: the same code runs in a child process (peer_main.cpp, on the real
// window system) and on a thread against the fake, so one conformance suite drives both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/shared_memory.h"
#include "compat/win/window_system.h"

namespace peer {

using compat::Hwnd;
using compat::kWmUser;

// Messages the peer's top window answers.
inline constexpr std::uint32_t kSequence = kWmUser + 1;      // posted; wParam counts up from 0
inline constexpr std::uint32_t kQuery = kWmUser + 2;         // sent; number received, -1 after a gap
inline constexpr std::uint32_t kEchoL = kWmUser + 3;         // sent; answers lParam
inline constexpr std::uint32_t kEchoW = kWmUser + 4;         // sent; answers wParam as int32
inline constexpr std::uint32_t kHang = kWmUser + 5;          // the handler does not return
inline constexpr std::uint32_t kCheckMapping = kWmUser + 6;  // sent; checks and rewrites the mapping
inline constexpr std::uint32_t kSignal = kWmUser + 7;        // posted; posts the reply semaphore
inline constexpr std::uint32_t kQuit = kWmUser + 8;          // posted; ends the loop
inline constexpr std::uint32_t kThreadSend = kWmUser + 9;    // sent; answers wParam + 1 on a second thread's window
inline constexpr std::uint32_t kDestroyGrandchild = kWmUser + 10;  // posted; destroys the grandchild window

inline constexpr std::size_t kMappingSize = 17352;

inline std::uint8_t TestByte(std::size_t i, std::uint32_t seed) { return static_cast<std::uint8_t>(i * 7 + seed); }
inline std::uint8_t PeerByte(std::size_t i) { return static_cast<std::uint8_t>(i * 13 + 1); }

// The names the peer uses: "<base>.map" and "<base>.reply".
struct Peer {
  compat::WindowSystem& system;
  std::string class_name;
  std::string object_base;
  std::uint32_t received = 0;
  bool gap = false;
  std::optional<compat::NamedSemaphore> reply;
  std::atomic<bool> release{false};
  std::mutex hang_mutex;
  std::condition_variable hang_signal;
  Hwnd top = 0, child = 0, grandchild = 0;

  Peer(compat::WindowSystem& ws, std::string cls, std::string base)
      : system(ws), class_name(std::move(cls)), object_base(std::move(base)) {}

  std::int32_t Handle(Hwnd, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) {
    switch (message) {
      case kSequence:
        if (wparam != received) gap = true;
        ++received;
        return 0;
      case kQuery:
        return gap ? -1 : static_cast<std::int32_t>(received);
      case kEchoL:
        return lparam;
      case kEchoW:
        return static_cast<std::int32_t>(wparam);
      case kHang: {
        std::unique_lock<std::mutex> lock(hang_mutex);
        // Released by the test, or past any test's bound.
        hang_signal.wait_for(lock, std::chrono::minutes(4), [&] { return release.load(); });
        return 0;
      }
      case kCheckMapping:
        return CheckMapping(wparam);
      case kSignal:
        if (!reply) reply = compat::NamedSemaphore::Open(object_base + ".reply");
        reply->Post();
        return 0;
      case kDestroyGrandchild:
        system.DestroyWindow(grandchild);
        return 0;
      case kQuit:
        system.PostQuitMessage(static_cast<int>(wparam));
        return 0;
      default:
        return 0;
    }
  }

  std::int32_t CheckMapping(std::uint32_t seed) {
    try {
      auto memory = compat::NamedSharedMemory::Open(object_base + ".map");
      if (memory.Size() != kMappingSize) return -2;
      auto* bytes = static_cast<std::uint8_t*>(memory.Data());
      for (std::size_t i = 0; i < kMappingSize; ++i)
        if (bytes[i] != TestByte(i, seed)) return -3;
      for (std::size_t i = 0; i < kMappingSize; ++i) bytes[i] = PeerByte(i);
      memory.Flush();
      return 1;
    } catch (const std::exception&) {
      return -1;
    }
  }

  // Registers the classes and makes top <- child <- grandchild; false on failure.
  bool CreateWindows() {
    auto proc = [this](Hwnd w, std::uint32_t m, std::uint32_t wp, std::int32_t lp) { return Handle(w, m, wp, lp); };
    if (!system.RegisterClass(class_name, proc) || !system.RegisterClass(class_name + "Child", {}) ||
        !system.RegisterClass(class_name + "Grand", {}))
      return false;
    top = system.CreateWindow(class_name, 0);
    child = system.CreateWindow(class_name + "Child", top);
    grandchild = system.CreateWindow(class_name + "Grand", child);
    return top && child && grandchild;
  }

  void ReleaseHang() {
    release = true;
    std::lock_guard<std::mutex> lock(hang_mutex);
    hang_signal.notify_all();
  }
};

}  // namespace peer
