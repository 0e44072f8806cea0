#include "compat/ipc/shared_memory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "compat/base/errors.h"
#include "compat/ipc/runtime_dir.h"

namespace compat {
namespace {

// Maps all of `fd` read/write; closes fd in every case.
void* MapAll(int fd, std::size_t size, const std::string& name) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) throw SystemError("cannot map " + name, error);
  return data;
}

}  // namespace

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
  if (owner_) ::shm_unlink(os_name_.c_str());
  owner_ = false;
  Unmap();
}

NamedSharedMemory NamedSharedMemory::Create(std::string_view name, std::size_t size) {
  if (size == 0) throw InvalidArgument("shared memory of size 0");
  NamedSharedMemory memory;
  memory.os_name_ = KernelObjectName(name);
  const char* os = memory.os_name_.c_str();
  if (::shm_unlink(os) != 0 && errno != ENOENT)
    throw SystemError("cannot remove stale " + memory.os_name_, errno);
  int fd = ::shm_open(os, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw SystemError("cannot create " + memory.os_name_, errno);
  // The umask may have narrowed the mode; set it exactly.
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int error = errno;
    ::close(fd);
    ::shm_unlink(os);
    throw SystemError("cannot size " + memory.os_name_, error);
  }
  try {
    memory.data_ = MapAll(fd, size, memory.os_name_);
  } catch (...) {
    ::shm_unlink(os);
    throw;
  }
  memory.size_ = size;
  memory.owner_ = true;
  return memory;
}

NamedSharedMemory NamedSharedMemory::Open(std::string_view name) {
  NamedSharedMemory memory;
  memory.os_name_ = KernelObjectName(name);
  int fd = ::shm_open(memory.os_name_.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) throw SystemError("cannot open " + memory.os_name_, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    throw SystemError("cannot examine " + memory.os_name_, error);
  }
  if (st.st_uid != ::geteuid() || st.st_size <= 0) {
    ::close(fd);
    throw SystemError("unusable object " + memory.os_name_, EACCES);
  }
  memory.size_ = static_cast<std::size_t>(st.st_size);
  memory.data_ = MapAll(fd, memory.size_, memory.os_name_);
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
  owner_ = false;
  if (os_name_.empty()) return;
  if (::shm_unlink(os_name_.c_str()) != 0 && errno != ENOENT)
    throw SystemError("cannot remove " + os_name_, errno);
}

}  // namespace compat
