// The name tree: the directories above the volumes. The root "/" holds "dev", with one entry per mount
// named by its device name, and "root", with one entry per mount named by its mount name; both lead into
// the mount. The module "sysnode" serves it (sysnode.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oru {

struct RFSMount;

struct NameTreeNode {
  std::string name;
  NameTreeNode* parent = nullptr;  // the root's parent is the root
  RFSMount* mount = nullptr;       // the mount this entry leads into, or null
  std::vector<std::unique_ptr<NameTreeNode>> children;  // in creation order
};

// Adds a child; returns it.
NameTreeNode* AddTreeChild(NameTreeNode* parent, std::string_view name, RFSMount* mount);
// Removes and frees a childless node (false when it still has children).
bool RemoveTreeNode(NameTreeNode* node);
// The child of that name: an exact match first; otherwise, unless `exact_case`, one that differs only in the
// case of A-Z. Null when none.
NameTreeNode* FindTreeChild(const NameTreeNode* parent, std::string_view name, bool exact_case);
// Compares without regard to the case of A-Z; other bytes must be equal.
bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace oru
