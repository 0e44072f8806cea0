/* The Audible library's stand-in for tests: AudibleGetFileInfoWindows copies a prepared information
 * record (a file of exactly 3020 bytes) and answers 0; any other file gets 1. */
#include <stdio.h>

__attribute__((visibility("default"))) int AudibleGetFileInfoWindows(const char* path, void* information) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 1;
  char record[3021];
  size_t count = fread(record, 1, sizeof record, file);
  fclose(file);
  if (count != 3020) return 1;
  for (size_t i = 0; i < count; ++i) ((char*)information)[i] = record[i];
  return 0;
}
