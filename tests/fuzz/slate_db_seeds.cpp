// Writes seed images for the Slate catalogue fuzz target into the folder given as its argument.
#include <cstdio>
#include <string>
#include <vector>

#include "orulib/channels/slatedb/slate_fixtures.h"

// Saves three images under the names reference, empty and mixed, the last built here from a model;
// the folder must already exist, since fopen creates none. Exit code 2 means a wrong argument
// count.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = std::string(argv[1]) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(bytes.data(), 1, bytes.size(), f);
    return fclose(f) == 0;
  };
  oru::SlateDatabaseModel model;
  oru::testing::FillReferenceCatalogue(model);
  // These go on top of the reference entries; the second tune leaves three texts empty.
  model.AddTune(0x30, oru::testing::Tune("(abc", "B", "C", "D", 1985, 2, 1));
  model.AddTune(0x40, oru::testing::Tune("ABC!", "", "", "", 10000, 2, 1));
  model.AddOther(0x50, oru::testing::Other("data.bin", oru::kSlateKindOther, 12345678));
  const uint8_t* image = nullptr;
  uint32_t size = 0;
  model.Build(&image, &size);
  // The chain stops at the first failed write, so later images are then not written.
  const bool ok = write("reference", oru::testing::ReferenceCatalogueBytes()) && write("empty", oru::testing::EmptyImageBytes()) &&
                  write("mixed", std::vector<uint8_t>(image, image + size));
  return ok ? 0 : 1;
}
