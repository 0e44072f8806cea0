// What the emulated command-protocol players keep between processes, in a folder of their own: the
// index "state.json" names per player (by its "path") its preferences, clock and database and its files,
// each file's descriptor and the file of the folder that holds its content ("N.bin").
//
//   { "players": [ { "path": "emu:1", "prefs": "<hex>", "clock": 0, "database": "<hex>",
//                    "files": [ { "storage": 0, "descriptor": "<hex>", "content": "3.bin" } ] } ] }
//
// A save writes the contents of the files stored since the last save (each to a new name), then the index
// in one rename, then removes the contents the index no longer names: a process stopped at any point
// leaves the last index whole, with every content it names. A disk player's state is its image.
//
// Thread-safe: saves and restores of one folder object take its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "testsupport/oru/emulated_player.h"

namespace oru_test {

class EmulatorStateFolder : public std::enable_shared_from_this<EmulatorStateFolder> {
 public:
  // The folder `path`; made private (mode 0700) at the first save, and refused when it is not the user's
  // private folder.
  explicit EmulatorStateFolder(std::filesystem::path path) : folder_(std::move(path)) {}

  const std::filesystem::path& Folder() const { return folder_; }
  // Puts the saved state back into the players of the same paths; players without a saved state, and a
  // folder without an index, change nothing. Throws std::runtime_error when the saved state is bad.
  void Restore(const std::vector<std::shared_ptr<EmulatedPlayer>>& players);
  // Saves the players' state as above. Throws std::runtime_error when it cannot be written.
  void Save(const std::vector<std::shared_ptr<EmulatedPlayer>>& players);
  // From now on every change a player takes through its connection is saved at once (a save that fails is
  // told on standard error, once per reason). The players keep this object alive.
  void SaveEveryChange(const std::vector<std::shared_ptr<EmulatedPlayer>>& players);
  // Removes the folder and all it holds (a start afresh). Throws std::runtime_error when it cannot.
  void Remove();

 private:
  // A file's content as saved: the stamp of the copy it was written from and the name of its file.
  struct Saved {
    uint64_t stored_at = 0;
    std::string name;
  };
  using FileKey = std::tuple<std::string, uint16_t, uint32_t>;  // player path, storage, fid

  void EnsureFolder();
  std::string WriteContent(const std::vector<uint8_t>& content);

  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<FileKey, Saved> saved_;
  uint64_t next_name_ = 1;
  std::string last_error_;
};

// The folder of a kept state named `name` in the user's data folder: $XDG_DATA_HOME/ferrow/NAME, else
// ~/.local/share/ferrow/NAME. Throws std::runtime_error when neither variable gives an absolute folder.
std::filesystem::path UserDataStateFolder(const std::string& name);

// The bytes of a host file. Throws std::runtime_error when it cannot be read.
std::string ReadHostFile(const std::filesystem::path& path);

}  // namespace oru_test
