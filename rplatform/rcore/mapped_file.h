// Holder of a memory-mapped file view: the view, its size, the file descriptor and the mapping's own
// descriptor (-1 when there is none of either).
#pragma once

#include <cstdint>

namespace oru {

struct MappedFileHolder {
  void* view = nullptr;
  uint32_t view_size = 0;
  int file = -1;
  int mapping = -1;
};

// Unmaps the view (clearing pointer and size), closes the mapping descriptor and the file descriptor when
// present (setting them to -1). Returns 0.
int32_t CloseMappedFile(MappedFileHolder* holder);

}  // namespace oru
