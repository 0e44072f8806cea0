// ferrow<suffix>: a Send-To launcher, one program installed under the name of every launcher suffix.
//
//   ferrow<suffix> [--console] [--script FILE] PATH...   (--help: the command line)
//
// "--console" keeps the transfer's windows on the console on a desktop too (the library reads it);
// "--script FILE" puts FILE on standard input, where the library's console reads the answers.
//
// Loads the extension library of its installation ("lib/ferrow/ferrow.so" in the folder above the folder
// of the program file itself, wherever a link it was started by lies) and calls its DoFerrow with the
// paths (one as it is, several each in double quotes) and the path this program was started by, whose
// name selects the edition, the Manager and the memory. Exit status: 0
// once the transfer has ended, 1 when the library cannot be used or no window system can start in the
// runtime folder (the library says why), 2 for a usage error, 3 when the
// transfer could not start (refused, nothing to send, no Manager), 4 when it ran but every file failed,
// 5 when it broke off (the Manager ended, a request failed, No to going on after a failure). Under its own name (ferrow-launcher) it
// selects nothing: it only answers --help and --version.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/tool_args.h"

namespace {

namespace fs = std::filesystem;

// The path the program was started by, made absolute (a link keeps its own name).
fs::path InvokedPath(const char* argv0) {
  const std::string name = argv0 != nullptr ? argv0 : "";
  if (name.find('/') == std::string::npos) {
    std::istringstream folders(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
      const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate).lexically_normal();
    }
  }
  return fs::absolute(name).lexically_normal();
}

// The folder of the program file itself: links followed, so that whoever owns the folder of a link
// chooses no code of the process.
std::optional<fs::path> ProgramFolder() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || program.is_relative()) return std::nullopt;
  return program.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = InvokedPath(argc > 0 ? argv[0] : "ferrow");
  const std::string name = self.filename().string();
  const bool own_name = name == "ferrow-launcher";
  const std::string usage_name = own_name ? "ferrowSUFFIX" : name;
  const tool_args::ToolText text = {
      name, "usage: " + usage_name + " [--console] [--script FILE] PATH...\n",
      "A Send-To launcher: sends the files and folders to the player through the running Manager, with the\n"
      "transfer's progress and questions on this console. Its name selects the edition and the player\n"
      "(ferrowcbim: Pemmet, internal memory ...). The file manager's drops start it with a list file.\n"
      "It is installed as ferrow-launcher and runs under the names that link to it: ferrow + suffix.\n"
      "\n"
      "Options:\n"
      "  --console          the transfer's windows on this console on a desktop too\n"
      "  --script FILE      answers for the transfer's questions and dialogs, one per line, as typed at a\n"
      "                     terminal (a button's name for a question); on this console\n"
      "  -h, --help, --version\n"
      "\n"
      "At the end it prints one line: \"2 sent, 1 skipped, 0 failed, 1 playlist made\".\n"
      "\n"
      "Exit status: 0 the transfer ran, 1 the library cannot be used or the runtime folder\n"
      "(XDG_RUNTIME_DIR) cannot hold the window system (said, naming the folder), 2 bad command line,\n"
      "3 the transfer could not start (refused, nothing to send, another transfer runs, no Manager),\n"
      "4 every file failed, 5 the transfer broke off (the Manager ended, a request failed, No to going on\n"
      "after a failure).\n"};
  tool_args::Parsed parsed;
  if (auto done = tool_args::Parse(text, {{"console", false}, {"script", true}}, argc, argv, parsed)) return *done;
  if (own_name) return tool_args::Refuse(text, "run it under a launcher's name, such as ferrowcbim");
  if (parsed.operands.empty()) return tool_args::Refuse(text, "no path given");
  if (const std::optional<std::string> script = parsed.Value("script")) {
    const int answers = ::open(script->c_str(), O_RDONLY | O_CLOEXEC);
    if (answers < 0 || ::dup2(answers, 0) < 0) {
      std::cerr << name << ": cannot read " << *script << "\n";
      return 2;
    }
    if (answers != 0) ::close(answers);
  }
  const std::optional<fs::path> folder = ProgramFolder();
  if (!folder) {
    std::cerr << name << ": cannot find its own program file (/proc/self/exe)\n";
    return 1;
  }
  const fs::path library = folder->parent_path() / "lib" / "ferrow" / "ferrow.so";
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::cerr << self.filename().string() << ": cannot load " << library.string() << ": " << ::dlerror() << "\n";
    return 1;
  }
  using Entry = void (*)(const char*, const char*);
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "DoFerrow"));
  if (entry == nullptr) {
    std::cerr << self.filename().string() << ": " << library.string() << " has no DoFerrow\n";
    return 1;
  }
  const std::vector<std::string>& given = parsed.operands;
  std::string paths = given[0];
  if (given.size() > 1) {
    paths.clear();
    for (const std::string& path : given) paths += "\"" + path + "\"";
  }
  entry(paths.c_str(), self.c_str());
  // The library stays loaded: its objects end with the process.
  using Result = int (*)();
  const auto result = reinterpret_cast<Result>(::dlsym(handle, "DoFerrowResult"));
  if (result == nullptr) return 0;
  switch (result()) {
    case 0: return 3;
    case 2: return 4;
    case 3: return 1;
    case 4: return 5;
    default: return 0;
  }
}
