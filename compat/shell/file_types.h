// The file-type table: what the shell answers about a file name by its type alone (SHGetFileInfo with
// kShgfiUseFileAttributes): the type's icon, large or small and with a link overlay, and its type name.
// The type is the extension after the last '.' of the name's last part: "MP3 File" for "a.mp3", "File"
// when there is none, "File Folder" for a folder.
//
// FileTypes() is the process-wide table; a RecordingFileTypes installed with ScopedFileTypes keeps every
// request, so that tests and the shell host can show what was asked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "compat/base/process_wide.h"
#include "compat/ui/image_list.h"

namespace compat {

struct ShellFileInfo {
  Icon icon;             // with kShgfiIcon
  std::string typeName;  // with kShgfiTypeName
};

class FileTypeTable {
 public:
  virtual ~FileTypeTable() = default;
  // Fills what `flags` ask for (kShgfi...); returns false when nothing was asked.
  virtual bool Lookup(std::string_view name, std::uint32_t attributes, std::uint32_t flags, ShellFileInfo& out) = 0;
};

// The types by extension: icon "type .<ext>" (" link" added with kShgfiLinkOverlay), "type" without an
// extension, "folder" for folders; 32 pixels, 16 with kShgfiSmallIcon.
class BuiltinFileTypes : public FileTypeTable {
 public:
  bool Lookup(std::string_view name, std::uint32_t attributes, std::uint32_t flags, ShellFileInfo& out) override;
};

// The built-in answers, with every request kept in order. Thread-safe.
class RecordingFileTypes : public FileTypeTable {
 public:
  struct Request {
    std::string name;
    std::uint32_t attributes = 0;
    std::uint32_t flags = 0;
  };
  bool Lookup(std::string_view name, std::uint32_t attributes, std::uint32_t flags, ShellFileInfo& out) override;
  std::vector<Request> Requests() const;
  // One line per request: "file-info <name> attributes=0x80 flags=0x8101".
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  BuiltinFileTypes builtin_;
};

// The process-wide table (BuiltinFileTypes unless one is installed).
ProcessWide<FileTypeTable>& FileTypes();
using ScopedFileTypes = ScopedProcessWide<FileTypeTable>;

// SHGetFileInfoA for a name: asks the process-wide table; non-zero when it answered.
std::int32_t ShellGetFileInfo(std::string_view name, std::uint32_t attributes, ShellFileInfo* out,
                              std::uint32_t flags);

// The extension of a name's last part without its dot ("" when there is none).
std::string_view FileTypeExtension(std::string_view name);

}  // namespace compat
