// A status bar as data: its parts (each named by its right edge, -1 reaching to the window's edge),
// the text of each part and whether the bar shows.
#pragma once

#include <string>
#include <vector>

namespace compat {

// Not thread-safe: its owner guards it.
class StatusBarModel {
 public:
  // Replaces the parts; texts of parts that remain keep their text, the others are dropped. At most
  // 256 parts, as the control allows; false (and no change) for more.
  bool SetParts(const std::vector<int>& rightEdges);
  const std::vector<int>& Parts() const { return edges_; }
  // The text of a part; false for a part the bar does not have.
  bool SetText(int part, std::string text);
  // The text of a part; empty for a part the bar does not have.
  std::string Text(int part) const;
  void Show(bool visible) { visible_ = visible; }
  bool Visible() const { return visible_; }

 private:
  std::vector<int> edges_{-1};
  std::vector<std::string> texts_{std::string()};
  bool visible_ = false;
};

}  // namespace compat
