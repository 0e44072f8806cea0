// Test peer: peer_main <class> <object base>. Makes its windows, prints "READY <top> <child>
// <grandchild>" and serves messages until told to quit.
// peer_main --hold <count> <window>: a writer that holds many rings: makes <count> window systems that each
// send once to <window> (each through a post ring of its own, one after another), prints "HELD <count>"
// and ends when its standard input does (a pipe), or else when it is ended by a signal.
// peer_main --hold-apart <count> <window>: <count> writers in processes of their own, started one after
// another (each forked, sending once to <window> through its ring); prints "HELD <count>" and, when its
// standard input ends, kills them (their rings are not closed) and ends.
// peer_main --post <window> <value>: posts kWmUser + 5 (value, 0) to <window> once; ends 0 when the post
// went out.
// peer_main --folder: a folder window as the Manager refreshes it: a frame of the file manager's class
// with a view of the extension and a folder tree; prints "READY <frame>" and counts what the views and
// the tree are posted, which the frame answers when sent peer::kQuery.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/compat/win/peer_logic.h"

namespace {

int Hold(int count, compat::Hwnd window) {
  // Each window system keeps a few descriptors open.
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<std::unique_ptr<compat::WindowSystem>> systems;
  for (int i = 0; i < count; ++i) {
    systems.push_back(compat::CreateRealWindowSystem());
    // A send is answered once the ring it came through is taken.
    if (!systems.back()->SendMessage(window, compat::kWmUser + 50, 0, 0, std::chrono::minutes(2)).Answered()) {
      std::fprintf(stderr, "peer: send %d failed\n", i);
      return 5;
    }
  }
  std::printf("HELD %d\n", count);
  std::fflush(stdout);
  struct stat input {};
  if (::fstat(0, &input) != 0 || !S_ISFIFO(input.st_mode)) {
    for (;;) ::pause();
  }
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}

int HoldApart(int count, compat::Hwnd window) {
  // Forked before this process has threads: each child makes its own window system.
  int ready[2];
  if (::pipe(ready) != 0) return 6;
  std::vector<pid_t> writers;
  const pid_t holder = ::getpid();
  int status = 0;
  for (int i = 0; i < count && status == 0; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A writer never outlives its holder.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != holder) ::_exit(0);
      ::close(ready[0]);
      char answered = 0;
      try {
        auto system = compat::CreateRealWindowSystem();
        answered = system->SendMessage(window, compat::kWmUser + 50, 0, 0, std::chrono::minutes(2)).Answered() ? 1 : 0;
        if (::write(ready[1], &answered, 1) != 1 || !answered) ::_exit(5);
        for (;;) ::pause();
      } catch (const std::exception&) {
        ::_exit(4);
      }
    }
    char answered = 0;
    if (pid < 0 || ::read(ready[0], &answered, 1) != 1 || !answered) status = 5;
    if (pid > 0) writers.push_back(pid);
  }
  if (status == 0) {
    std::printf("HELD %d\n", count);
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
  }
  for (const pid_t pid : writers) ::kill(pid, SIGKILL);
  for (const pid_t pid : writers) ::waitpid(pid, nullptr, 0);
  return status;
}

int FolderWindow() {
  auto system = compat::CreateRealWindowSystem();
  std::int32_t posted = 0;
  auto count = [&](compat::Hwnd, std::uint32_t message, std::uint32_t, std::int32_t) {
    if (message == compat::kWmUser + 7088 || message == compat::kWmKeyDown || message == compat::kWmKeyUp) ++posted;
    return message == peer::kQuery ? posted : 0;
  };
  for (const char* name : {"CabinetWClass", "Tollwick NameSpace Extension_NSClass", "SysTreeView32"})
    if (!system->RegisterClass(name, count)) return 3;
  const compat::Hwnd frame = system->CreateWindow("CabinetWClass", 0);
  if (!frame || !system->CreateWindow("Tollwick NameSpace Extension_NSClass", frame) ||
      !system->CreateWindow("SysTreeView32", frame))
    return 3;
  std::printf("READY %u\n", frame);
  std::fflush(stdout);
  return system->RunMessageLoop();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--hold") == 0)
      return Hold(std::atoi(argv[2]), static_cast<compat::Hwnd>(std::strtoul(argv[3], nullptr, 10)));
    if (argc == 2 && std::strcmp(argv[1], "--folder") == 0) return FolderWindow();
    if (argc == 4 && std::strcmp(argv[1], "--post") == 0) {
      auto system = compat::CreateRealWindowSystem();
      return system->PostMessage(static_cast<compat::Hwnd>(std::strtoul(argv[2], nullptr, 10)), compat::kWmUser + 5,
                                 static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), 0)
                 ? 0
                 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--hold-apart") == 0)
      return HoldApart(std::atoi(argv[2]), static_cast<compat::Hwnd>(std::strtoul(argv[3], nullptr, 10)));
    if (argc != 3) {
      std::fprintf(stderr, "usage: %s <class> <object base> | --hold <count> <window> | --hold-apart <count> <window> | --folder | --post <window> <value>\n",
                   argv[0]);
      return 2;
    }
    auto system = compat::CreateRealWindowSystem();
    peer::Peer peer(*system, argv[1], argv[2]);
    if (!peer.CreateWindows()) return 3;
    std::printf("READY %u %u %u\n", peer.top, peer.child, peer.grandchild);
    std::fflush(stdout);
    return system->RunMessageLoop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "peer: %s\n", error.what());
    return 4;
  }
}
