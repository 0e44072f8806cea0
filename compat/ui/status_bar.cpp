/*
 * Keeps one text per right edge, so checking an index against the texts is enough; refused calls
 * change nothing.
 */
#include "compat/ui/status_bar.h"

namespace compat {

bool StatusBarModel::SetParts(const std::vector<int>& rightEdges) {
  if (rightEdges.empty() || rightEdges.size() > 256) return false;
  edges_ = rightEdges;
  // Going from three parts to two drops the third text; growing adds empty ones.
  texts_.resize(edges_.size());
  return true;
}

bool StatusBarModel::SetText(int part, std::string text) {
  if (part < 0 || part >= static_cast<int>(texts_.size())) return false;
  texts_[part] = std::move(text);
  return true;
}

std::string StatusBarModel::Text(int part) const {
  return part >= 0 && part < static_cast<int>(texts_.size()) ? texts_[part] : std::string();
}

}  // namespace compat
