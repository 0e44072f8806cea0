// Icons and image lists as data: an icon names its picture (where it comes from and its size in
// pixels); an image list is a growing row of icons of one size, addressed by position, as list views
// and the shell's icon requests use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace compat {

struct Icon {
  std::string Picture;    // for example "bitmap 508 cell 9" or "type .mp3 link"; empty: no icon
  std::int32_t Size = 0;  // width and height in pixels
  bool empty() const { return Picture.empty(); }
  bool operator==(const Icon&) const = default;
  // "Picture@Size", or "none".
  std::string Describe() const;
};

// Not thread-safe: its owner guards it.
class ImageList {
 public:
  explicit ImageList(std::int32_t size) : size_(size) {}
  std::int32_t IconSize() const { return size_; }
  std::int32_t Count() const { return static_cast<std::int32_t>(icons_.size()); }
  // Appends the icon (its size is the list's) and returns its position, -1 for an empty icon.
  std::int32_t Add(Icon icon);
  // The icon at a position; the empty icon outside the list.
  Icon Get(std::int32_t position) const;
  // Keeps the first `count` icons.
  void Truncate(std::int32_t count);

 private:
  std::int32_t size_;
  std::vector<Icon> icons_;
};

}  // namespace compat
