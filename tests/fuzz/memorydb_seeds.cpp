// Writes a few well-formed record database images into the folder given as the argument, as the seed
// corpus of the image loader's fuzz target.
#include <cstdio>
#include <string>

#include "testsupport/oru/image_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using oru::testing::ImageBuilder;
  std::vector<oru::testing::Image> images;
  ImageBuilder full = oru::testing::PlayerSchema();
  full.Row({1, "Alpha", "The Band", "First", "xyz", 5, 1999})
      .Row({2, "Beta", "Band", "First", "", 255, -2})
      .Row({3, "Gamma", "Other", "Second", "0123456789", 0, 2001})
      .Deleted({1})
      .Cached(1, {2, "Beta (live)", "Band", "Live", "ab", 4, 2002})
      .Cached(3, {4, "Delta", "a Band", "Second", "", 1, 1980});
  images.push_back(full.Build());
  images.push_back(oru::testing::PlayerSchema().Build());
  ImageBuilder small;
  small.Field("fid", 0, 1).Field("artist", 1).Row({1, "x"}).Row({2, "y"});
  images.push_back(small.Build());
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(images[i].bytes.data(), 1, images[i].bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
