/*
 * Creates and opens the files whose shared mappings hold named objects. A new object is prepared
 * under a temporary name and then renamed into place, so an opener finds either the previous
 * object or one that has been through its setup. Opening checks the file's type, owner, mode and
 * size before mapping it. Both return a mapping that outlives the descriptor and that the caller
 * must unmap.
 */
#include "compat/ipc/object_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "compat/base/errors.h"
#include "compat/ipc/runtime_dir.h"

namespace compat {

std::filesystem::path ObjectFilePath(std::string_view logical, std::string_view suffix) {
  KernelObjectName(logical);  // checks the name
  return RuntimeDir() / (std::string(logical) + std::string(suffix));
}

void* CreateMappedObject(const std::filesystem::path& path, std::size_t size, const std::function<void(void*)>& fill) {
  // Kept in the same folder because rename replaces a file in one step only within one file
  // system. mkostemp writes the chosen name back into this string.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw SystemError("cannot create " + path.string(), errno);
  void* data = MAP_FAILED;
  int error = 0;
  // The mode is set explicitly, since OpenMappedObject accepts exactly 0600.
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    error = errno;
  } else {
    data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) error = errno;
  }
  ::close(fd);
  if (data != MAP_FAILED) {
    // Must run before the rename, which makes the object visible to others.
    fill(data);
    if (::rename(temporary.c_str(), path.c_str()) == 0) return data;
    error = errno;
    ::munmap(data, size);
  }
  ::unlink(temporary.c_str());
  throw SystemError("cannot create " + path.string(), error);
}

void* OpenMappedObject(const std::filesystem::path& path, std::size_t& size) {
  // O_NONBLOCK keeps the open from waiting on a special file before its type can be tested.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw SystemError("cannot open " + path.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw SystemError("cannot examine " + path.string(), error);
  }
  // The mask 07777 includes the set-id and sticky bits, so those are refused too. An empty file
  // could not be mapped.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 || st.st_size <= 0) {
    ::close(fd);
    throw SystemError(path.string() + " is not this user's own private object", EACCES);
  }
  void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved at once, as close may change errno.
  const int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) throw SystemError("cannot map " + path.string(), error);
  size = static_cast<std::size_t>(st.st_size);
  return data;
}

}  // namespace compat
