// The Manager's web server with one file handler, for the web benchmark (run_bench.sh): serves the files
// of a folder on 127.0.0.1 the way the stream handler sends a track (headers, then blocks of 128000 bytes).
//   web_bench_server ROOT [PORT]   prints the port, runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "manager/web/connection.h"
#include "manager/web/http_server.h"

namespace {

class FileHandler : public Handler {
 public:
  FileHandler(HttpServer& server, std::string root) : Handler(server), root_(std::move(root)) {}

  void Handle(HttpRequest& request, Connection& connection) override {
    std::string url = request.GetUrl().substr(0, request.GetUrl().find('?'));
    if (url.find("..") != std::string::npos) throw HttpException(404);
    std::string path = root_ + url;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HttpFileError(true, path);
    struct stat st{};
    fstat(fd, &st);
    size_t dot = url.find_last_of('.');
    int type = ContentTypeCodeFromExtension(dot == std::string::npos ? "" : url.substr(dot));
    WriteHeaders(connection, 200, st.st_size, type, "");
    std::vector<char> block(128000);
    try {
      ssize_t n;
      while ((n = read(fd, block.data(), block.size())) > 0) connection.Send(block.data(), static_cast<size_t>(n));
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
  if (argc < 2) {
    std::fprintf(stderr, "usage: web_bench_server ROOT [PORT]\n");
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
  HttpServer server(nullptr, options);
  server.AddHandler(std::make_unique<FileHandler>(server, argv[1]));
  int port = argc > 2 ? std::atoi(argv[2]) : 0;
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
