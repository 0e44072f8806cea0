// "--console" on a program's command line keeps its windows on the terminal.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "compat/ui/gtk/desktop_front.h"

namespace compat {

bool ConsoleRequested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--console") == 0) return true;
  }
  return false;
}

bool ConsoleRequestedByProcess() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // NUL-separated arguments, the program's name first.
  std::size_t at = all.find('\0');
  while (at != std::string::npos && at + 1 < all.size()) {
    const std::size_t end = all.find('\0', at + 1);
    if (all.compare(at + 1, (end == std::string::npos ? all.size() : end) - at - 1, "--console") == 0) return true;
    at = end;
  }
  return false;
}

}  // namespace compat
