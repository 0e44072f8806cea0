/*
 * Releases the view and its two descriptors, clearing each field as it goes, so a repeated call on
 * the holder does nothing.
 */
#include "rplatform/rcore/mapped_file.h"

#include <sys/mman.h>
#include <unistd.h>

namespace oru {

int32_t CloseMappedFile(MappedFileHolder* holder) {
  if (holder->view) munmap(holder->view, holder->view_size);
  holder->view = nullptr;
  holder->view_size = 0;
  if (holder->mapping != -1) close(holder->mapping);
  holder->mapping = -1;
  if (holder->file != -1) close(holder->file);
  holder->file = -1;
  return 0;
}

}  // namespace oru
