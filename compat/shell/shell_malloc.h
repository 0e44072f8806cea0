// The shell's task allocator (IMalloc): item-id lists, wide names and other blocks that one shell
// object hands to another are allocated here and freed by whoever receives them.
//
// ShellMalloc() gives the process-wide allocator (a heap allocator that knows its blocks); tests install
// their own with ScopedShellMalloc, for example one that refuses allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "compat/com/com.h"

namespace compat {

extern const Guid kIidIMalloc;

class IMalloc : public IUnknown {
 public:
  // A block of `size` bytes (contents undefined), or null when none can be had.
  virtual void* Alloc(std::size_t size) = 0;
  // The block resized (contents kept up to the smaller size), or null (the old block stays valid).
  virtual void* Realloc(void* block, std::size_t size) = 0;
  // Frees a block of this allocator; null does nothing.
  virtual void Free(void* block) = 0;
  // The size of a block of this allocator; SIZE_MAX for null or a foreign pointer.
  virtual std::size_t GetSize(void* block) = 0;
  // 1 when the block is this allocator's, 0 when not, -1 when it cannot tell.
  virtual std::int32_t DidAlloc(void* block) = 0;
  virtual void HeapMinimize() = 0;
};

// The process-wide allocator with one reference added (SHGetMalloc); the caller releases it.
HRESULT ShellGetMalloc(IMalloc** out);
// The process-wide allocator (no reference added); valid while it is installed.
IMalloc& ShellMalloc();

// The heap allocator behind the default ShellMalloc: malloc/free with a table of live blocks, so that
// GetSize and DidAlloc answer exactly; blocks of 2 to 16 KB (a view's item-id lists) come from slabs of
// 2 MB that ask for huge pages. Thread-safe.
class HeapMalloc;
// A fresh heap allocator with one reference.
IMalloc* CreateHeapMalloc();
// Live blocks of a heap allocator (for leak checks in tests); 0 for other allocators.
std::size_t LiveBlocks(IMalloc& malloc);

// Installs `malloc` (one reference kept) as the process-wide allocator from now on (a library adopting its
// host's allocator, compat/shell/host_platform.h). Not for use while another thread allocates.
void InstallShellMalloc(IMalloc* malloc);

// Installs `malloc` (one reference kept) as the process-wide allocator for the life of the object and
// restores the previous one afterwards. Not for use while another thread allocates.
class ScopedShellMalloc {
 public:
  explicit ScopedShellMalloc(IMalloc* malloc);
  ~ScopedShellMalloc();
  ScopedShellMalloc(const ScopedShellMalloc&) = delete;
  ScopedShellMalloc& operator=(const ScopedShellMalloc&) = delete;

 private:
  IMalloc* previous_;
};

}  // namespace compat
