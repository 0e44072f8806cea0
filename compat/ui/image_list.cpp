/*
 * Stores icons in the order they are added and checks positions, so an icon's position stays valid
 * until a truncation cuts it off.
 */
#include "compat/ui/image_list.h"

namespace compat {

std::string Icon::Describe() const { return empty() ? "none" : Picture + "@" + std::to_string(Size); }

std::int32_t ImageList::Add(Icon icon) {
  if (icon.empty()) return -1;
  icon.Size = size_;
  icons_.push_back(std::move(icon));
  return Count() - 1;
}

Icon ImageList::Get(std::int32_t position) const {
  if (position < 0 || position >= Count()) return Icon{};
  return icons_[static_cast<std::size_t>(position)];
}

void ImageList::Truncate(std::int32_t count) {
  // A negative or larger count changes nothing; the list never grows here.
  if (count >= 0 && count < Count()) icons_.resize(static_cast<std::size_t>(count));
}

}  // namespace compat
