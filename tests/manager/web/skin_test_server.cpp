// A web server with the skin page handler over an in-memory device, for the browser and curl scripts:
//   skin_test_server <data folder> <device fixture JSON file> [port]
// The skins lie in <data folder>/skins, the cache in <data folder>/cache. Prints "port N" once it
// listens and serves until it is terminated.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

#include "manager/web/http_server.h"
#include "manager/web/skin_handler.h"
#include "testsupport/memory_device.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <data folder> <device fixture> [port]\n", argv[0]);
    return 2;
  }
  const std::string data = argv[1];
  MemoryDevice device;
  try {
    device.LoadFile(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  auto settings = std::make_shared<std::map<std::string, std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  (*settings)["Gen_AppDataDir"] = data;
  SkinHandlerOptions options;
  options.device_family = "Ruby";
  options.skins.read_string = [settings, mutex](const std::string& name, std::string& value) {
    std::lock_guard lock(*mutex);
    if (auto it = settings->find(name); it != settings->end()) value = it->second;
    return 1;
  };
  options.skins.write_string = [settings, mutex](const std::string& name, const std::string& value) {
    std::lock_guard lock(*mutex);
    (*settings)[name] = value;
  };
  std::filesystem::create_directories(data + "/cache");
  options.skins.cache_folder = [data] { return data + "/cache/"; };
  options.skins.skin_extension = ".zsk";

  // Blocked before the server's threads start, so that the signals reach the wait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  HttpServerOptions server_options;
  server_options.listen_address = "127.0.0.1";
  server_options.identity = {"Zintaro Manager", "Zintaro", "3.0.0"};
  HttpServer server(&device, server_options);
  server.AddHandler(std::make_unique<HandlerDefault>(server, std::move(options)));
  int port = argc > 3 ? (server.Start(std::atoi(argv[3])) ? std::atoi(argv[3]) : 0) : server.StartOnAnyPort();
  if (port == 0) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  std::printf("port %d\n", port);
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
