#include "compat/shell/file_types.h"

#include <cstdio>

#include "compat/shell/shell_types.h"

namespace compat {

std::string_view FileTypeExtension(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
}

bool BuiltinFileTypes::Lookup(std::string_view name, std::uint32_t attributes, std::uint32_t flags,
                              ShellFileInfo& out) {
  if ((flags & (kShgfiIcon | kShgfiTypeName)) == 0) return false;
  const bool folder = (attributes & kFileAttributeDirectory) != 0;
  const std::string_view extension = FileTypeExtension(name);
  if ((flags & kShgfiIcon) != 0) {
    std::string picture = folder ? "folder" : extension.empty() ? "type" : "type ." + std::string(extension);
    if ((flags & kShgfiLinkOverlay) != 0) picture += " link";
    out.icon = Icon{picture, (flags & kShgfiSmallIcon) != 0 ? 16 : 32};
  }
  if ((flags & kShgfiTypeName) != 0) {
    std::string type;
    for (char c : extension) type += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    out.typeName = folder ? "File Folder" : type.empty() ? "File" : type + " File";
  }
  return true;
}

bool RecordingFileTypes::Lookup(std::string_view name, std::uint32_t attributes, std::uint32_t flags,
                                ShellFileInfo& out) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(Request{std::string(name), attributes, flags});
  }
  return builtin_.Lookup(name, attributes, flags, out);
}

std::vector<RecordingFileTypes::Request> RecordingFileTypes::Requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::vector<std::string> RecordingFileTypes::Lines() const {
  std::vector<std::string> lines;
  for (const Request& request : Requests()) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " attributes=0x%X flags=0x%X", request.attributes, request.flags);
    lines.push_back("file-info " + request.name + numbers);
  }
  return lines;
}

void RecordingFileTypes::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  requests_.clear();
}

ProcessWide<FileTypeTable>& FileTypes() {
  static ProcessWide<FileTypeTable> table([] { return std::make_shared<BuiltinFileTypes>(); });
  return table;
}

std::int32_t ShellGetFileInfo(std::string_view name, std::uint32_t attributes, ShellFileInfo* out,
                              std::uint32_t flags) {
  if (out == nullptr) return 0;
  try {
    return FileTypes().Get()->Lookup(name, attributes, flags, *out) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace compat
