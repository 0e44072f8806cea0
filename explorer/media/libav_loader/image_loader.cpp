// Image drawing for the extension library: the module beside it, loaded on first use.
#include <mutex>

#include "core/util/beside_module.h"
#include "explorer/media/image_steps.h"

bool DrawImage(const std::vector<uint8_t>& data, ArtBitmap& bitmap) {
  static std::once_flag once;
  static DrawImageFunction draw = nullptr;
  std::call_once(once, [] {
    using Entry = DrawImageFunction (*)();
    const auto entry =
        reinterpret_cast<Entry>(BesideModuleEntry(kImageModule, kImageModuleEntry, "no album art pictures"));
    if (entry != nullptr) draw = entry();
  });
  return draw != nullptr && draw(data, bitmap);
}
