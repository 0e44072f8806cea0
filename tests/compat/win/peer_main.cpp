// Test peer: peer_main <class> <object base>. Makes its windows, prints "READY <top> <child>
// <grandchild>" and serves messages until told to quit.
// peer_main --hold <count> <window>: a writer that holds many rings: makes <count> window systems that each
// send once to <window> (each through a post ring of its own, one after another), prints "HELD <count>"
// and ends when its standard input does (a pipe), or else when it is ended by a signal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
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
    if (!systems.back()->SendMessage(window, compat::kWmUser + 50, 0, 0, std::chrono::seconds(30)).Answered()) {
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

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--hold") == 0)
      return Hold(std::atoi(argv[2]), static_cast<compat::Hwnd>(std::strtoul(argv[3], nullptr, 10)));
    if (argc != 3) {
      std::fprintf(stderr, "usage: %s <class> <object base> | --hold <count> <window>\n", argv[0]);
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
