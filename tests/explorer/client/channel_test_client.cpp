// A client process for the concurrency test: asks the channel test server (a fixture of tracks 1 to 50
// whose titles are "t<id>" and track numbers are their ids) `count` times for a track's title and number
// and checks that every reply is its own. Exit 0 when all were.
//
//   channel_test_client <edition> <count> <seed>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/util/edition.h"
#include "client_limits.h"
#include "explorer/client/kernel_device_client.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  theEdition.InitFromPath(argv[1]);
  const int count = std::atoi(argv[2]);
  const int seed = std::atoi(argv[3]);
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  if (client.Connect(9, KernelId(1), KernelId(0), compat::kNoWindow) != 1) {
    std::fprintf(stderr, "no connection\n");
    return 3;
  }
  try {
    for (int k = 0; k < count; ++k) {
      const int id = (seed * 7 + k * 13) % 50 + 1;
      const std::string title = client.GetTrackTitle(KernelId(id));
      const int32_t number = client.GetTrackNumber(KernelId(id));
      if (title != "t" + std::to_string(id) || number != id) {
        std::fprintf(stderr, "request %d: asked %d, got %s / %d\n", k, id, title.c_str(), number);
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 4;
  }
  return 0;
}
