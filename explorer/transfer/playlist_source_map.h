// Which transferred files came from which group: a folder (relative to the transfer root) or a
// playlist file (its name). The engine turns the groups into playlists on the player.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Group name -> every file path of the group followed by "|", in the order found. Groups keep the
// order in which they were first made. A value type; one thread at a time.
class PlaylistSourceMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Appends path + "|" to the group's value, making the group when it is new.
  void Add(const std::string& group, const std::string& path);
  // Replaces the group's value, making the group when it is new.
  void Set(const std::string& group, std::string value);
  // The group's value, or null. Valid until the map changes.
  const std::string* Lookup(const std::string& group) const;
  // Removes the group; false when there was none.
  bool Remove(const std::string& group);
  void Clear();

  bool Empty() const { return entries_.empty(); }
  std::size_t Size() const { return entries_.size(); }
  // Every group with its value, in the order the groups were made.
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::string& ValueOf(const std::string& group);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};
