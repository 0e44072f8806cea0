/*
 * Passes files and addresses to the UI services for opening, words the message for an unset
 * address, and resolves symbolic links.
 */
#include "core/util/shell_open.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "compat/ui/ui_services.h"

bool ShellOpen(std::string_view file, std::string_view parameters) {
  return compat::CurrentUiServices()->ShellOpen(std::string(file), std::string(parameters));
}

void ShellOpenDocument(std::string_view file) { ShellOpen(file, {}); }

bool ShellOpenDocumentWatched(std::string_view file, std::function<void(int status)> ended) {
  return compat::CurrentUiServices()->ShellOpenWatched(std::string(file), std::move(ended));
}

std::string UnsetAddressText(const std::string& names) {
  // For "A or B" the command names "A"; without a space, find gives npos and the whole text is
  // kept.
  const std::string first = names.substr(0, names.find(' '));
  return "No address of the page is set: the setting " + names +
         " holds it (set one with: ferrow-setup set " + first + " --text ADDRESS).";
}

std::string ResolveShortcut(std::string_view path) {
  std::string p(path);
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it.
  if (p.empty() || ::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  // realpath allocates the result, hence std::free; a dangling link gives null and so the empty
  // text.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}
