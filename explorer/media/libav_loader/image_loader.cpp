// Image drawing for the extension library: the module beside it, loaded on first use.
#include "core/util/beside_module.h"
#include "explorer/media/image_steps.h"

bool DrawImage(const std::vector<uint8_t>& data, ArtBitmap& bitmap) {
  static BesideModule<DrawImageFunction> module(kImageModule, kImageModuleEntry, "no album art pictures");
  const DrawImageFunction draw = module.Get();
  return draw != nullptr && draw(data, bitmap);
}
