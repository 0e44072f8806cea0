/*
 * Keeps the emulated players' state in a folder between runs: a JSON index holds descriptors,
 * preferences, clock and database, and names numbered files that hold the contents. Restore fills
 * the configured players from the index and remembers which stamp belongs to which content file;
 * Save uses those stamps to write only contents that changed, then the index, and last deletes
 * what the index no longer names. Restore belongs before the first Save, which replaces the index
 * with the players' present state. SaveEveryChange runs Save from the players' change hooks, and
 * one mutex keeps these operations apart.
 */
#include "testsupport/oru/emulator_state.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "compat/ipc/runtime_dir.h"
#include "orulib/channels/desc_fields.h"

namespace oru_test {

namespace fs = std::filesystem;

namespace {

// ContentNumber gives 0 for this name, so the clean-up in Save leaves the index alone.
constexpr const char* kIndexName = "state.json";

// Strict: only whole pairs of lower-case digits (the library's reader of descriptor texts takes anything).
std::vector<uint8_t> BytesOfHex(const std::string& text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("bad hex text in emulator state");
  };
  if (text.size() % 2) throw std::runtime_error("bad hex text in emulator state");
  std::vector<uint8_t> out(text.size() / 2);
  // The first digit is the high half: "4f" gives 4 << 4 | 15 = 79.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  return out;
}

template <size_t N>
void FixedFromHex(const std::string& text, std::array<uint8_t, N>& out, const char* what) {
  const std::vector<uint8_t> bytes = BytesOfHex(text);
  if (bytes.size() != N) throw std::runtime_error(std::string("bad ") + what + " in emulator state");
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

// The number of a content file's name "N.bin", 0 for any other name.
uint64_t ContentNumber(const std::string& name) {
  // The shortest content name has five characters, as "7.bin", and this test also keeps size() - 4
  // from wrapping. "12.bin" gives 12. "0.bin" gives 0 like a foreign name, so no content may be
  // numbered 0.
  if (name.size() < 5 || name.compare(name.size() - 4, 4, ".bin") != 0) return 0;
  uint64_t number = 0;
  for (size_t i = 0; i + 4 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return number;
}

// Writes `bytes` as `path` through a file beside it renamed over it.
void WriteWhole(const fs::path& path, const char* bytes, size_t size) {
  // The part lies in the same folder because a rename cannot cross file systems. Until the rename,
  // `path` keeps its earlier bytes, so a failed write does not damage them.
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(size));
    // Flushing here brings out errors such as a full disk, which the stream's destructor would
    // swallow. The block then closes the file before it is renamed.
    if (!out.flush()) throw std::runtime_error("cannot write " + part.string());
  }
  std::error_code error;
  fs::rename(part, path, error);
  if (error) throw std::runtime_error("cannot write " + path.string() + ": " + error.message());
}

}  // namespace

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path UserDataStateFolder(const std::string& name) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  fs::path base;
  // An unset, empty or relative XDG_DATA_HOME is passed over for HOME. With HOME as /home/u and
  // the name "x" the result is /home/u/.local/share/ferrow/x.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else if (home != nullptr && home[0] == '/') {
    base = fs::path(home) / ".local" / "share";
  } else {
    throw std::runtime_error("no data folder: neither XDG_DATA_HOME nor HOME names an absolute folder");
  }
  return base / "ferrow" / name;
}

void EmulatorStateFolder::EnsureFolder() {
  try {
    std::error_code ignored;
    fs::create_directories(folder_.parent_path(), ignored);
    compat::EnsurePrivateDir(folder_);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the emulated players' state folder: ") + e.what());
  }
}

std::string EmulatorStateFolder::WriteContent(const std::vector<uint8_t>& content) {
  // Each write takes a new number, so a content file that the index on disk still names is not
  // overwritten.
  const std::string name = std::to_string(next_name_++) + ".bin";
  WriteWhole(folder_ / name, reinterpret_cast<const char*>(content.data()), content.size());
  return name;
}

void EmulatorStateFolder::Restore(const std::vector<std::shared_ptr<EmulatedPlayer>>& players) {
  std::lock_guard<std::mutex> hold(mutex_);
  const fs::path index = folder_ / kIndexName;
  std::error_code error;
  // Without an index the players keep the state they have, and no folder is made.
  if (!fs::exists(index, error)) return;
  EnsureFolder();
  try {
    const nlohmann::json saved = nlohmann::json::parse(ReadHostFile(index));
    for (const nlohmann::json& p : saved.at("players")) {
      const std::string path = p.at("path").get<std::string>();
      const auto player = std::find_if(players.begin(), players.end(),
                                       [&](const auto& candidate) { return candidate->Path() == path; });
      if (player == players.end()) continue;  // no longer configured
      EmulatedPlayerState state;
      std::map<std::pair<uint16_t, uint32_t>, std::string> names;
      for (const nlohmann::json& f : p.at("files")) {
        EmulatedFile file;
        file.storage = f.at("storage").get<uint16_t>();
        FixedFromHex(f.at("descriptor").get<std::string>(), file.descriptor, "descriptor");
        const std::string name = f.at("content").get<std::string>();
        // Only digits followed by ".bin" pass, so the index can name files directly in this folder
        // and no path elsewhere.
        if (ContentNumber(name) == 0) throw std::runtime_error("bad content name in emulator state: " + name);
        const std::string bytes = ReadHostFile(folder_ / name);
        file.content.assign(bytes.begin(), bytes.end());
        names[{file.storage, file.Fid()}] = name;
        state.files.push_back(std::move(file));
      }
      FixedFromHex(p.at("prefs").get<std::string>(), state.prefs, "preferences");
      state.clock = p.at("clock").get<uint32_t>();
      if (p.contains("database")) state.database = BytesOfHex(p.at("database").get<std::string>());
      (*player)->RestoreState(std::move(state));
      // The restored files are those of the index: a save writes none of them again.
      for (const EmulatedFile& file : (*player)->SaveState().files) {
        // RestoreState has stamped the files anew, so the stamps are read back and joined to the
        // names by storage and fid.
        saved_[{path, file.storage, file.Fid()}] = {file.stored_at, names[{file.storage, file.Fid()}]};
      }
    }
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("bad emulator state: ") + e.what());
  }
  // Counts contents the index does not name as well: with 3.bin and 7.bin present the next name is
  // 8.bin. Other files count as 0 and so give at least 1.
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    next_name_ = std::max(next_name_, ContentNumber(entry.path().filename().string()) + 1);
  }
}

void EmulatorStateFolder::Save(const std::vector<std::shared_ptr<EmulatedPlayer>>& players) {
  std::lock_guard<std::mutex> hold(mutex_);
  EnsureFolder();
  // Built aside and moved into saved_ only once the index is written. If a step before that
  // throws, saved_ still matches the index on disk.
  std::map<FileKey, Saved> saved;
  nlohmann::json all = nlohmann::json::array();
  for (const auto& player : players) {
    // This takes the player's lock while the folder's is held, so a change hook must run outside
    // the player's lock or it would deadlock here.
    const EmulatedPlayerState state = player->SaveState();
    nlohmann::json files = nlohmann::json::array();
    for (const EmulatedFile& file : state.files) {
      const FileKey key{player->Path(), file.storage, file.Fid()};
      auto known = saved_.find(key);
      // A stamp of 12 both times keeps the known name; if it is now 13, the content is written
      // under a new name, even when only the descriptor changed.
      Saved now = known != saved_.end() && known->second.stored_at == file.stored_at
                      ? known->second
                      : Saved{file.stored_at, WriteContent(file.content)};
      files.push_back({{"storage", file.storage},
                       {"descriptor", oru::HexFromBytes(file.descriptor.data(), file.descriptor.size())},
                       {"content", now.name}});
      saved[key] = std::move(now);
    }
    nlohmann::json p = {{"path", player->Path()},
                        {"files", files},
                        {"prefs", oru::HexFromBytes(state.prefs.data(), state.prefs.size())},
                        {"clock", state.clock}};
    if (state.database) p["database"] = oru::HexFromBytes(state.database->data(), state.database->size());
    all.push_back(p);
  }
  const std::string text = nlohmann::json{{"players", all}}.dump(1);
  // The index follows the contents it names and precedes the deletions, so an interruption at any
  // point leaves an index whose files exist.
  WriteWhole(folder_ / kIndexName, text.data(), text.size());
  saved_ = std::move(saved);
  // Contents no longer named, and parts of writes that did not end.
  std::set<std::string> named;
  for (const auto& [key, entry] : saved_) named.insert(entry.name);
  std::error_code error;
  // Paths are gathered first, so the folder does not change while it is being listed. Failed
  // removals are ignored; the next save finds those files again.
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    const std::string name = entry.path().filename().string();
    const bool part = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    if ((ContentNumber(name) != 0 && named.count(name) == 0) || part) stale.push_back(entry.path());
  }
  for (const fs::path& path : stale) fs::remove(path, error);
}

void EmulatorStateFolder::SaveEveryChange(const std::vector<std::shared_ptr<EmulatedPlayer>>& players) {
  // Each hook is stored in a player, so shared pointers here would form a cycle and keep the
  // players alive for good.
  std::vector<std::weak_ptr<EmulatedPlayer>> all(players.begin(), players.end());
  for (const auto& player : players) {
    // The hook shares ownership of this object, which must therefore already be held by a
    // shared_ptr.
    player->SetChangeHook([self = shared_from_this(), all] {
      std::vector<std::shared_ptr<EmulatedPlayer>> present;
      for (const auto& weak : all) {
        if (auto player = weak.lock()) present.push_back(std::move(player));
      }
      try {
        self->Save(present);
      } catch (const std::exception& e) {
        // Save's own lock was released as the exception left it, so locking again is possible. A
        // message equal to the last one is not printed again, which keeps a lasting failure from
        // repeating at every change.
        std::lock_guard<std::mutex> hold(self->mutex_);
        if (self->last_error_ == e.what()) return;
        self->last_error_ = e.what();
        std::cerr << "The emulated players' state cannot be saved in " << self->folder_.string() << ": " << e.what()
                  << std::endl;
      }
    });
  }
}

void EmulatorStateFolder::Remove() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::error_code error;
  fs::remove_all(folder_, error);
  if (error) throw std::runtime_error("cannot remove " + folder_.string() + ": " + error.message());
  // Otherwise a later Save would match old stamps and name contents that are gone.
  saved_.clear();
}

}  // namespace oru_test
