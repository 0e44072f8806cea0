// "--console" on a program's command line keeps its windows on the terminal; "--script" answers them there.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "compat/ui/gtk/desktop_front.h"

namespace compat {

bool ConsoleRequested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--console") == 0) return true;
  }
  return false;
}

namespace {

// Whether an argument of this process (not its program's name) is `option`, or begins with `prefix`
// when one is given.
bool ProcessArgument(std::string_view option, std::string_view prefix = {}) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // NUL-separated arguments, the program's name first.
  std::size_t at = all.find('\0');
  while (at != std::string::npos && at + 1 < all.size()) {
    const std::size_t end = all.find('\0', at + 1);
    const std::string_view argument =
        std::string_view(all).substr(at + 1, (end == std::string::npos ? all.size() : end) - at - 1);
    if (argument == option || (!prefix.empty() && argument.starts_with(prefix))) return true;
    at = end;
  }
  return false;
}

}  // namespace

bool ConsoleRequestedByProcess() { return ProcessArgument("--console"); }

bool ScriptRequestedByProcess() { return ProcessArgument("--script", "--script="); }

}  // namespace compat
