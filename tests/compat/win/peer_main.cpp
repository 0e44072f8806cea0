// Test peer: peer_main <class> <object base>. Makes its windows, prints "READY <top> <child>
// <grandchild>" and serves messages until told to quit.
#include <cstdio>

#include "tests/compat/win/peer_logic.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <class> <object base>\n", argv[0]);
    return 2;
  }
  try {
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
