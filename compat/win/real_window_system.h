// The window system on Linux: windows of this process in memory, every window also in the per-user
// registry, and datagram sockets on which other processes' posts, sends and replies arrive. Each thread
// that owns windows has a mailbox of its own: a socket and a doorbell its loop sleeps on, so a message
// to its windows wakes that thread alone. A process that writes to a mailbox hands it a post ring (once,
// over the socket) and from then on writes its posts and sends there and rings the bell: no kernel
// buffer in between (mailbox_writer.h). The instance's socket takes the replies to this process's sends,
// read by the receiver thread, which also watches the processes that write into this process's rings.
// Every datagram's sender credentials are checked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compat/ipc/file_lock.h"
#include "compat/ipc/socket_address.h"
#include "compat/win/doorbell.h"
#include "compat/win/known_windows.h"
#include "compat/win/mailbox_inbox.h"
#include "compat/win/message_queue.h"
#include "compat/win/window_registry.h"
#include "compat/win/window_system.h"
#include "compat/win/wire_frame.h"
#include "compat/win/writer_watch.h"

namespace compat {

// A send waiting for its answer.
struct PendingSend {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  SendResult result;

  void Finish(SendResult value);
  // Waits until finished or `until`; returns whether finished.
  bool WaitUntil(std::chrono::steady_clock::time_point until);
};

class RealWindowSystem : public WindowSystem {
 public:
  // Throws SystemError / InvalidArgument, saying what in the runtime folder stands in the way.
  RealWindowSystem();
  ~RealWindowSystem() override;
  // Removes this process's socket and lock file names and closes its post rings; the objects stay usable
  // (the process's own window system, at its exit).
  void RemoveNames();

  bool RegisterClass(const std::string& class_name, WindowProc proc) override;
  Hwnd CreateWindow(const std::string& class_name, Hwnd parent, WindowProc proc) override;
  bool DestroyWindow(Hwnd window) override;
  Hwnd FindWindow(const std::string& class_name) override;
  std::vector<Hwnd> EnumTopLevelWindows(const std::string& class_name) override;
  std::vector<Hwnd> EnumChildWindows(Hwnd parent, const std::string& class_name) override;
  bool IsWindow(Hwnd window) override;
  std::string GetClassName(Hwnd window) override;
  Hwnd GetParent(Hwnd window) override;
  bool PostMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) override;
  SendResult SendMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam,
                         std::chrono::milliseconds timeout, const GiveUpTest& give_up = {}) override;
  std::int32_t WindowProcess(Hwnd window) override;
  int RunMessageLoop() override { return loops_.Current()->Run(); }
  void PostQuitMessage(int exit_code) override { loops_.Current()->PushQuit(exit_code); }
  std::size_t PumpMessages() override { return loops_.Current()->Pump(); }
  bool WaitForMessage(std::chrono::milliseconds timeout) override { return loops_.Current()->Wait(timeout); }
  bool QuitWaiting() override { return loops_.Current()->AtQuit(); }
  bool ShareLoop(std::shared_ptr<SharedLoop> loop) override {
    loops_.Current()->Share(std::move(loop));
    return true;
  }
  bool SetTimer(Hwnd window, std::uint32_t id, std::uint32_t period_ms) override;
  bool KillTimer(Hwnd window, std::uint32_t id) override;
  LoopId CurrentLoop() override { return loops_.CurrentId(); }
  bool PostTask(LoopId loop, Task task) override {
    auto queue = loops_.Find(loop);
    return queue && queue->Push(std::move(task));
  }
  LoopId WindowLoop(Hwnd window) override;

 private:
  struct LocalWindow {
    std::string class_name;
    Hwnd parent;
    std::shared_ptr<WindowProc> proc;
    std::shared_ptr<MessageQueue> queue;
  };
  // The mailboxes, by loop: their numbers (their names are removed at the end) and their bells (null: the
  // loop polls its socket).
  struct Mailbox {
    std::uint32_t number;
    std::shared_ptr<Doorbell> bell;
  };

  // The procedure of a local window, null when the window is gone.
  std::shared_ptr<WindowProc> ProcOf(Hwnd window);
  // Runs the procedure of a local window on the calling thread.
  SendResult Dispatch(Hwnd window, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam);
  std::shared_ptr<MessageQueue> QueueOf(Hwnd window);
  void DestroyWindowsOf(const MessageQueue* queue);
  // A live registry entry of any process; forgets dead ones.
  std::optional<WindowEntry> LiveEntry(Hwnd window);
  std::vector<WindowEntry> LiveEntries();
  // The process that holds the lock of an entry's owner; 0 when it cannot be told.
  std::int32_t OwnerProcessOf(const WindowEntry& entry);
  // Sends a frame as a datagram to a window's mailbox by its path, ringing the mailbox's bell if it has one.
  bool SendFrame(const WindowEntry& to, const WireFrame& frame, std::chrono::milliseconds room_wait, int* error);
  // The receiver thread: the instance's socket, and the ends of the processes that write into our rings.
  void Receive();
  // Tells every mailbox with a bell to let go of the rings of writers that ended.
  void SweepMailboxes();
  // Binds a datagram socket to the name `name` of the registry's folder (mode 0600). Throws SystemError.
  int BindSocket(const std::string& name, bool nonblocking);
  // The mailbox of the calling thread's loop, made on first use; 0 when it cannot be made (the windows
  // then use the instance's socket).
  std::uint32_t MailboxOf(const std::shared_ptr<MessageQueue>& queue);
  // Removes the names of one of this instance's mailboxes.
  void UnlinkMailbox(std::uint32_t mailbox);
  // Serves a frame that came to this process; `answer_to` is where a send's answer goes.
  void Serve(const WireFrame& frame, const std::optional<sockaddr_un>& answer_to);

  WindowRegistry registry_;
  SocketFolder folder_;
  std::string owner_;
  std::optional<FileLock> owner_lock_;
  int socket_ = -1;
  int stop_pipe_[2] = {-1, -1};
  FrameHandler serve_;
  WriterWatch writers_;
  std::optional<KnownWindows> known_;
  LoopTable loops_;
  std::thread receiver_;

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowProc>> classes_;
  std::map<Hwnd, LocalWindow> windows_;
  std::map<std::uint64_t, std::shared_ptr<PendingSend>> pending_;
  std::uint64_t next_sequence_ = 1;
  std::map<const MessageQueue*, Mailbox> mailboxes_;
  std::uint32_t next_mailbox_ = 1;
};

}  // namespace compat
