/*
 * Holds one mapping of a shared file in a movable handle. Create and Open fill a local object and
 * return it, so an exception on the way leaves the destructor only what was set so far. The owner
 * flag decides whether destruction also removes the file's name; Unmap and Unlink both clear it.
 */
#include "compat/ipc/shared_memory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "compat/base/errors.h"
#include "compat/ipc/object_file.h"

namespace compat {

// The source is left with no mapping and no ownership, so its destructor neither unmaps nor
// unlinks what moved here.
NamedSharedMemory::NamedSharedMemory(NamedSharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      owner_(std::exchange(other.owner_, false)),
      os_name_(std::move(other.os_name_)) {}

NamedSharedMemory& NamedSharedMemory::operator=(NamedSharedMemory&& other) noexcept {
  if (this != &other) {
    NamedSharedMemory released(std::move(*this));  // gives up what this held at scope end
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    owner_ = std::exchange(other.owner_, false);
    os_name_ = std::move(other.os_name_);
  }
  return *this;
}

NamedSharedMemory::~NamedSharedMemory() {
  // Not Unlink(), which can throw; a failure here is ignored.
  if (owner_) ::unlink(os_name_.c_str());
  owner_ = false;
  Unmap();
}

NamedSharedMemory NamedSharedMemory::Create(std::string_view name, std::size_t size) {
  if (size == 0) throw InvalidArgument("shared memory of size 0");
  NamedSharedMemory memory;
  memory.os_name_ = ObjectFilePath(name, ".shm").string();
  memory.data_ = CreateMappedObject(memory.os_name_, size, [](void*) {});
  memory.size_ = size;
  // Set only once the object exists: had CreateMappedObject thrown, the destructor would unlink
  // nothing.
  memory.owner_ = true;
  return memory;
}

NamedSharedMemory NamedSharedMemory::Open(std::string_view name) {
  NamedSharedMemory memory;
  memory.os_name_ = ObjectFilePath(name, ".shm").string();
  memory.data_ = OpenMappedObject(memory.os_name_, memory.size_);
  return memory;
}

void NamedSharedMemory::Flush() const {
  if (!data_) throw SystemError("flush of unmapped memory", EINVAL);
  if (::msync(data_, size_, MS_SYNC) != 0) throw SystemError("cannot flush " + os_name_, errno);
}

void NamedSharedMemory::Unmap() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  owner_ = false;
}

void NamedSharedMemory::Unlink() {
  // Cleared before the call, so that the destructor does not remove the name a second time, even
  // when this throws.
  owner_ = false;
  if (os_name_.empty()) return;
  if (::unlink(os_name_.c_str()) != 0 && errno != ENOENT)
    throw SystemError("cannot remove " + os_name_, errno);
}

}  // namespace compat
