/*
 * Builds, searches and prunes a tree of named nodes in which each parent owns its children. Adding
 * a child does not look for an existing one of the same name.
 */
#include "rplatform/fs/name_tree.h"

#include <algorithm>

namespace oru {

bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

NameTreeNode* AddTreeChild(NameTreeNode* parent, std::string_view name, RFSMount* mount) {
  auto child = std::make_unique<NameTreeNode>();
  child->name.assign(name);
  child->parent = parent;
  child->mount = mount;
  // The vector holds pointers, so node addresses handed out earlier stay valid when it grows.
  parent->children.push_back(std::move(child));
  return parent->children.back().get();
}

bool RemoveTreeNode(NameTreeNode* node) {
  if (!node->children.empty()) return false;
  NameTreeNode* parent = node->parent;
  auto& siblings = parent->children;
  auto it = std::find_if(siblings.begin(), siblings.end(), [node](const auto& c) { return c.get() == node; });
  // Erasing the owning pointer frees `node`. A childless root is its own parent, is not found
  // here, and stays.
  if (it != siblings.end()) siblings.erase(it);
  return true;
}

NameTreeNode* FindTreeChild(const NameTreeNode* parent, std::string_view name, bool exact_case) {
  for (const auto& child : parent->children) {
    if (child->name == name) return child.get();
  }
  if (exact_case) return nullptr;
  // A second pass, so that "dev" is preferred to an older sibling "DEV".
  for (const auto& child : parent->children) {
    if (SameNameIgnoringAsciiCase(child->name, name)) return child.get();
  }
  return nullptr;
}

}  // namespace oru
