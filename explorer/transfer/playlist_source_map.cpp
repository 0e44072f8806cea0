/*
 * Keeps the groups in a vector, for their order, and an index from name to position, for lookup.
 * ValueOf is the only place that makes a group, so Add and Set keep both in step.
 */
#include "explorer/transfer/playlist_source_map.h"

std::string& PlaylistSourceMap::ValueOf(const std::string& group) {
  // The size before the append is the position the new entry will get.
  const auto [it, made] = index_.try_emplace(group, entries_.size());
  if (made) entries_.emplace_back(group, std::string());
  return entries_[it->second].second;
}

void PlaylistSourceMap::Add(const std::string& group, const std::string& path) {
  std::string& value = ValueOf(group);
  value += path;
  value += '|';
}

void PlaylistSourceMap::Set(const std::string& group, std::string value) { ValueOf(group) = std::move(value); }

const std::string* PlaylistSourceMap::Lookup(const std::string& group) const {
  const auto it = index_.find(group);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

bool PlaylistSourceMap::Remove(const std::string& group) {
  const auto it = index_.find(group);
  if (it == index_.end()) return false;
  const std::size_t at = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  // Entries behind the removed one moved down by one, so their positions must follow.
  for (auto& [name, position] : index_) {
    if (position > at) --position;
  }
  return true;
}

void PlaylistSourceMap::Clear() {
  entries_.clear();
  index_.clear();
}
