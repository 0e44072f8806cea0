// The Manager's web server with one file handler, for the web benchmark (run_bench.sh): serves the files
// of a folder on 127.0.0.1 the way the stream handler sends a track (headers, then blocks of 128000 bytes
// through the connection's SendFile).
//   web_bench_server [--settings DIR [--log FILE]] ROOT [PORT]
// prints the port and runs until SIGINT or SIGTERM. --settings configures the server as the Manager does:
// its settings are the edition's settings key in the settings store at DIR (written here with local access
// logging off, or on with --log, which names the access log).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "manager/web/response_sink.h"
#include "manager/web/edition_web.h"
#include "manager/web/http_server.h"

namespace {

class FileHandler : public Handler {
 public:
  FileHandler(HttpServer& server, std::string root) : Handler(server), root_(std::move(root)) {}

  void Handle(HttpRequest& request, ResponseSink& response) override {
    std::string url = request.GetUrl().substr(0, request.GetUrl().find('?'));
    if (url.find("..") != std::string::npos) throw HttpException(404);
    std::string path = root_ + url;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HttpFileError(true, path);
    struct stat st{};
    fstat(fd, &st);
    size_t dot = url.find_last_of('.');
    int type = ContentTypeCodeFromExtension(dot == std::string::npos ? "" : url.substr(dot));
    WriteHeaders(response, 200, st.st_size, type, "");
    // As the stream handler: blocks of at most 128000 bytes of the file's announced size, through SendFile.
    try {
      off_t offset = 0;
      size_t n = 0;
      while (offset < st.st_size &&
             (n = response.SendFile(fd, offset, std::min<size_t>(128000, static_cast<size_t>(st.st_size - offset)))) > 0) {
        offset += static_cast<off_t>(n);
      }
    } catch (...) {
      close(fd);
      throw;
    }
    close(fd);
  }

 private:
  std::string root_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string settings_root;
  std::string log_path;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--settings" || arg == "--log") && i + 1 < argc) {
      (arg == "--settings" ? settings_root : log_path) = argv[++i];
    } else {
      args.push_back(arg);
    }
  }
  if (args.empty() || args.size() > 2 || (!log_path.empty() && settings_root.empty())) {
    std::fprintf(stderr, "usage: web_bench_server [--settings DIR [--log FILE]] ROOT [PORT]\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  HttpServerOptions options;
  options.listen_address = "127.0.0.1";
  options.identity = {"Bench Manager", "Bench", "1.0.0"};
  EditionWebSettings settings;
  if (!settings_root.empty()) {
    theEdition.InitFromModulePath("pemdok");
    auto store = std::make_shared<compat::FileSettingsStore>(settings_root);
    const uint32_t log = log_path.empty() ? 0 : 1;
    store->CreateKey(theEdition.RegistryRoot);
    store->Write(theEdition.RegistryRoot, "Skr_LogLocal", compat::SettingValue::MakeNumber(log));
    store->Write(theEdition.RegistryRoot, "Skr_LogPages", compat::SettingValue::MakeNumber(log));
    compat::SetCurrentSettingsStore(store);
    options.identity = EditionWebIdentity();
    options.settings = &settings;
    options.access_log_path = log_path;
  }
  HttpServer server(nullptr, options);
  server.AddHandler(std::make_unique<FileHandler>(server, args[0]));
  int port = args.size() > 1 ? std::atoi(args[1].c_str()) : 0;
  bool started = port > 0 ? server.Start(port) : (port = server.StartOnAnyPort()) > 0;
  if (!started) {
    std::fprintf(stderr, "web_bench_server: cannot listen\n");
    return 1;
  }
  std::printf("%d\n", server.Port());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
