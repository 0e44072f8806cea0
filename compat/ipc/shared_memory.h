// Named shared memory: a file "<logical>.shm" in the user's private runtime folder (ObjectFilePath),
// mapped whole into the process.
//
// The owner creates the object (mode 0600, zero-filled, replacing a stale object of the same name);
// other processes of the user open it by its logical name and refuse a file that is not the user's own
// with mode 0600. OsName() is the file's path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace compat {

class NamedSharedMemory {
 public:
  NamedSharedMemory() = default;  // holds nothing
  NamedSharedMemory(NamedSharedMemory&& other) noexcept;
  NamedSharedMemory& operator=(NamedSharedMemory&& other) noexcept;
  NamedSharedMemory(const NamedSharedMemory&) = delete;
  NamedSharedMemory& operator=(const NamedSharedMemory&) = delete;
  // Unmaps; an owner also unlinks the name.
  ~NamedSharedMemory();

  // Creates the object as its owner: a new file of mode 0600 and `size` zero bytes put in place of a stale
  // object of the name, mapped all read/write. The caller must hold the owner's
  // single-instance lock, so that a live owner's object is never unlinked. Throws SystemError or
  // InvalidArgument (size 0, bad name).
  static NamedSharedMemory Create(std::string_view name, std::size_t size);

  // Opens an existing object read/write and maps all of it. Throws SystemError (ENOENT when there is
  // none, EACCES when it is not the user's own private file) or InvalidArgument.
  static NamedSharedMemory Open(std::string_view name);

  bool IsMapped() const { return data_ != nullptr; }
  void* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  bool IsOwner() const { return owner_; }
  const std::string& OsName() const { return os_name_; }

  // Writes the mapping through (msync); throws SystemError on failure.
  void Flush() const;
  // Unmaps and closes; the object itself stays (an owner no longer unlinks it).
  void Unmap();
  // Removes the name (owner); an error other than "not there" throws SystemError.
  void Unlink();

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool owner_ = false;
  std::string os_name_;
};

}  // namespace compat
