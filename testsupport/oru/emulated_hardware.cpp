/*
 * Puts emulated USB players in the place of real ones and builds them from a JSON configuration.
 * LoadEmulatorDevices makes the players, and the install functions hand them to the library as a
 * hardware source. EnumDevices then wraps each plugged player in an EmulatedHardware, which passes
 * transfers on to it and turns its time-outs and write times into sleeps. Connections to one
 * player share it, but each tracks for itself whether it has it open. A state folder, kept for the
 * process, can carry the players' contents from one run to the next.
 */
#include "testsupport/oru/emulated_hardware.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "orulib/base/text.h"
#include "orulib/device/timeval.h"
#include "orulib/msc/usb_block_device.h"
#include "testsupport/oru/emulator_state.h"
#include "testsupport/oru/personalities.h"

namespace oru_test {

using namespace oru;

namespace {

// The most one transfer moves: a call for 100000 bytes offers the player 65536, and the caller
// goes on from *count.
constexpr uint32_t kMaxTransfer = 65536;

// Text is read with base 0, so "0x500E" and "20494" are the same number, and a leading 0 means
// octal. A negative JSON number is refused. stoul's own errors are logic errors, which
// LoadEmulatorDevices reports as a bad configuration.
uint32_t NumberValue(const nlohmann::json& v, const char* name) {
  if (v.is_number_unsigned()) return v.get<uint32_t>();
  if (v.is_string()) return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 0));
  throw std::runtime_error(std::string("bad number in emulator configuration: ") + name);
}

uint32_t NumberField(const nlohmann::json& j, const char* name, uint32_t fallback) {
  return j.contains(name) ? NumberValue(j.at(name), name) : fallback;
}

std::string TextField(const nlohmann::json& j, const char* name, const std::string& fallback = "") {
  return j.contains(name) ? j.at(name).get<std::string>() : fallback;
}

// Unlike NumberField it accepts negative numbers, but no numbers written as text.
int IntField(const nlohmann::json& j, const char* name, int fallback) {
  if (!j.contains(name)) return fallback;
  const nlohmann::json& v = j.at(name);
  if (!v.is_number_integer()) throw std::runtime_error(std::string("bad number in emulator faults: ") + name);
  return v.get<int>();
}

// Keys of a JSON object are always text, so the codes of "status_word" arrive as strings: "0x1A"
// gives 26. Those of "echo" may be plain numbers too.
uint8_t CodeField(const nlohmann::json& v) {
  const uint32_t code = NumberValue(v, "control code");
  if (code > 0xFF) throw std::runtime_error("control code out of range in emulator faults");
  return static_cast<uint8_t>(code);
}

// The "faults" object of a player: the fields of EmulatorFaults by their names.
EmulatorFaults ParseFaults(const nlohmann::json& j) {
  // A misspelt fault must fail here, or the test would run against a player without it. A new
  // fault needs its name in this set as well as a line below.
  static const std::set<std::string> kKnown = {
      "status_word", "echo", "silent", "busy_polls", "crcf_before_block", "crcf_count", "full_before_block",
      "full_on_info", "read_start_answer", "write_timeout", "firmware_unanswered", "firmware_refuse",
      "firmware_restart_after_block", "firmware_restarts", "firmware_bad_state_after_block", "unplug_at_step",
      "send_and_confirm_error", "database_announced", "database_write_refusals"};
  if (!j.is_object()) throw std::runtime_error("emulator faults must be an object");
  for (const auto& item : j.items()) {
    if (!kKnown.count(item.key())) throw std::runtime_error("unknown emulator fault: " + item.key());
  }
  EmulatorFaults f;
  // Each fault left out keeps the default of EmulatorFaults, since the fields serve as their own
  // fallbacks.
  const nlohmann::json words = j.value("status_word", nlohmann::json::object());
  for (const auto& [code, word] : words.items()) {
    f.status_word[CodeField(code)] = NumberValue(word, "status word");
  }
  for (const nlohmann::json& code : j.value("echo", nlohmann::json::array())) f.echo.insert(CodeField(code));
  for (const nlohmann::json& nugget : j.value("silent", nlohmann::json::array())) {
    f.silent.insert(nugget.get<std::string>());
  }
  f.busy_polls = IntField(j, "busy_polls", f.busy_polls);
  f.crcf_before_block = IntField(j, "crcf_before_block", f.crcf_before_block);
  f.crcf_count = IntField(j, "crcf_count", f.crcf_count);
  f.full_before_block = IntField(j, "full_before_block", f.full_before_block);
  f.full_on_info = j.value("full_on_info", f.full_on_info);
  f.read_start_answer = j.value("read_start_answer", f.read_start_answer);
  f.write_timeout = j.value("write_timeout", f.write_timeout);
  f.firmware_unanswered = IntField(j, "firmware_unanswered", f.firmware_unanswered);
  f.firmware_refuse = j.value("firmware_refuse", f.firmware_refuse);
  f.firmware_restart_after_block = IntField(j, "firmware_restart_after_block", f.firmware_restart_after_block);
  f.firmware_restarts = IntField(j, "firmware_restarts", f.firmware_restarts);
  f.firmware_bad_state_after_block = IntField(j, "firmware_bad_state_after_block", f.firmware_bad_state_after_block);
  f.unplug_at_step = IntField(j, "unplug_at_step", static_cast<int>(f.unplug_at_step));
  f.send_and_confirm_error = j.value("send_and_confirm_error", f.send_and_confirm_error);
  // Set only when named, so that a given 0 is not mixed up with the default; the fallback 0 is
  // never used.
  if (j.contains("database_announced")) f.database_announced = NumberField(j, "database_announced", 0);
  f.database_write_refusals = IntField(j, "database_write_refusals", f.database_write_refusals);
  return f;
}

// The folder the players of InstallEmulatedPlayersFromEnvironment keep their state in, if any.
std::shared_ptr<EmulatorStateFolder>& InstalledStateFolder() {
  static std::shared_ptr<EmulatorStateFolder> folder;
  return folder;
}

// A catalogue player's catalogue finds each file at the place fid / 16 of its table (fids 1 to 15 would
// share one place, the last one hiding the others), and the device library numbers the files of a storage
// 16 x N (N from 1 to 1023) plus 16384 x the storage.
void CheckCatalogueFid(const std::string& name, uint16_t storage, uint32_t fid) {
  // Fid 16432 passes on storage 1: it is 16384 + 16 x 3, so its low four bits are 0, its index is
  // 3 and its top part is 1. Fid 24 fails by its low bits, and 16384 because its index is 0.
  const uint32_t index = (fid >> 4) & 1023;
  if ((fid & 15) == 0 && index != 0 && (fid >> 14) == storage) return;
  throw std::runtime_error("\"" + name + "\": fid " + std::to_string(fid) + " on storage " + std::to_string(storage) +
                           " breaks the catalogue player's rule: a fid is 16 x N for N from 1 to 1023 (16, 32, 48 "
                           "... 16368), plus 16384 x the storage");
}

}  // namespace

// Opening twice through one connection succeeds without asking the player again. After a refusal,
// such as ORU_E_BUSY, open_ stays false, so that Close cannot close the player under the
// connection that holds it.
OruResult EmulatedHardware::Open() {
  if (open_) return ORU_S_OK;
  const OruResult r = player_->Open();
  open_ = r == ORU_S_OK;
  return r;
}

OruResult EmulatedHardware::Close() {
  if (open_) player_->Close();
  open_ = false;
  return ORU_S_OK;
}

OruResult EmulatedHardware::ControlRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) {
  if (!open_) return ORU_E_HANDLE;
  return player_->Control(request, value, index, reply);
}

OruResult EmulatedHardware::FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) {
  *count = 0;
  if (!open_) return ORU_E_HANDLE;
  const OruResult r = player_->BulkIn(static_cast<uint8_t*>(buffer), std::min(size, kMaxTransfer), count);
  // The player answers at once when it has nothing queued, so the waiting is done here. Even a
  // time-out of 0 sleeps the minimum, so a caller that polls in a loop still moves the clock on.
  if (r == ORU_E_TIMEOUT) OruSleep(std::max(timeout_ms, kMinimumTimeoutMs));
  return r;
}

OruResult EmulatedHardware::Send(const void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) {
  *count = 0;
  if (!open_) return ORU_E_HANDLE;
  const OruResult r = player_->BulkOut(static_cast<const uint8_t*>(buffer), std::min(size, kMaxTransfer), count);
  if (r == ORU_E_TIMEOUT) OruSleep(std::max(timeout_ms, kMinimumTimeoutMs));
  // Asked for after every transfer, whatever its result, because the player adds up the time until
  // it is taken.
  if (const uint32_t ms = player_->TakeWriteTime()) OruSleep(ms);
  return r;
}

// Shares the player but not the open state; the clone has to be opened for itself.
std::unique_ptr<OruHardware> EmulatedHardware::Clone() { return std::make_unique<EmulatedHardware>(player_); }

OruResult EmulatedHardware::GetProductId(uint32_t* product_id) {
  *product_id = player_->ProductId();
  return ORU_S_OK;
}

// Unplugged players are passed over. The first failure of the callback ends the search and is
// returned; finding no player at all is a success.
OruResult EmulatedPlayerSource::EnumDevices(uint16_t product_id, UsbHardwareCallback& callback) {
  for (const auto& player : players_) {
    if (player->ProductId() != product_id || !player->IsPlugged()) continue;
    const OruResult r = callback.OnDevice(std::make_unique<EmulatedHardware>(player));
    if (OruFailed(r)) return r;
  }
  return ORU_S_OK;
}

void InstallEmulatedPlayers(std::vector<std::shared_ptr<EmulatedPlayer>> players) {
  // The range builds a new list of base-class pointers; the players themselves are shared, not
  // copied.
  InstallEmulatedDevices({players.begin(), players.end()});
}

void InstallEmulatedDevices(std::vector<std::shared_ptr<EmulatedUsbDevice>> devices) {
  SetHardwareSources({std::make_shared<EmulatedPlayerSource>(std::move(devices))});
}

// Gives the command-protocol players only; mass-storage players and "keep_state" are left out of
// the result.
std::vector<std::shared_ptr<EmulatedPlayer>> LoadEmulatorConfig(const std::string& json_text) {
  return LoadEmulatorDevices(json_text).players;
}

// Every configuration error leaves as a runtime_error, and then no device is returned. `all` holds
// the devices in the order of the configuration, and the other two lists share the same objects.
EmulatedDevices LoadEmulatorDevices(const std::string& json_text) {
  EmulatedDevices devices;
  std::vector<std::shared_ptr<EmulatedPlayer>>& players = devices.players;
  try {
    const nlohmann::json config = nlohmann::json::parse(json_text);
    devices.keep_state = TextField(config, "keep_state");
    // Only a single folder name is accepted, as these forms would lead to some other folder. An
    // empty name passes and means that no state is kept.
    if (devices.keep_state == "." || devices.keep_state == ".." ||
        devices.keep_state.find('/') != std::string::npos) {
      throw std::runtime_error("\"keep_state\" must be a plain folder name");
    }
    for (const nlohmann::json& p : config.at("players")) {
      const uint32_t product_id = NumberField(p, "product_id", 0x500E);
      if (product_id > 0xFFFF) throw std::runtime_error("product id out of range");
      // The product id decides only when "mass_storage" is missing; a given true or false
      // overrides it.
      if (p.value("mass_storage", product_id == kMscProductId)) {
        if (p.contains("files")) throw std::runtime_error("a mass-storage player's files are on its image");
        auto disk = std::make_shared<EmulatedMscPlayer>(p.at("path").get<std::string>(),
                                                        p.at("image").get<std::string>(),
                                                        static_cast<uint16_t>(product_id));
        if (p.contains("device_info")) disk->SetInfoText(oru::kCustomDeviceInfo, p.at("device_info").get<std::string>());
        if (p.contains("write_pause_us")) disk->SetWritePause(p.at("write_pause_us").get<uint32_t>());
        devices.disk_players.push_back(disk);
        devices.all.push_back(disk);
        // The settings below, such as "faults" and "storage_sizes", are not read for a
        // mass-storage player.
        continue;
      }
      // The product id supplies the defaults, which the fields below replace. This must be
      // complete before the player is made from it.
      PlayerPersonality personality = PersonalityFor(static_cast<uint16_t>(product_id));
      personality.name = TextField(p, "name", personality.name);
      personality.cluster_size = NumberField(p, "cluster_size", personality.cluster_size);
      personality.block_ms = NumberField(p, "block_ms", personality.block_ms);
      const nlohmann::json sizes = p.value("storage_sizes", nlohmann::json::array());
      if (sizes.size() > personality.storages.size()) throw std::runtime_error("more storage sizes than storages");
      // Sizes go by position: one size for a player with two storages changes the first and leaves
      // the second.
      for (size_t i = 0; i < sizes.size(); ++i) personality.storages[i].size_bytes = sizes[i].get<uint32_t>();
      const bool latin = !(personality.capability_flags & 0x4000) && !personality.disk_database;
      const bool catalogue = personality.system_storage >= 0;
      auto player = std::make_shared<EmulatedPlayer>(p.at("path").get<std::string>(), personality);
      if (p.contains("faults")) player->SetFaults(ParseFaults(p.at("faults")));
      if (p.contains("write_hold")) {
        // {"write": N, "blocks": B, "held": path, "release": path}: see EmulatedPlayer::HoldWrite.
        const nlohmann::json& hold = p.at("write_hold");
        player->HoldWrite(static_cast<int>(NumberField(hold, "write", 1)),
                          static_cast<int>(NumberField(hold, "blocks", 1)), hold.at("held").get<std::string>(),
                          hold.at("release").get<std::string>());
      }
      std::vector<FileEntry> catalogued;
      // Fids are unique per storage, not per player, so the pair is compared.
      std::set<std::pair<uint16_t, uint32_t>> places;
      for (const nlohmann::json& f : p.value("files", nlohmann::json::array())) {
        FileEntry entry;
        entry.storage = static_cast<uint16_t>(NumberField(f, "storage", 0));
        if (entry.storage >= personality.storages.size()) throw std::runtime_error("no such storage");
        entry.fid = NumberField(f, "fid", 0);
        // Only a player with a disk database may leave the fid out. It then counts as 0, so the
        // check below allows one such file per storage.
        if (entry.fid == 0 && !personality.disk_database) throw std::runtime_error("a file needs a fid above 0");
        if (catalogue) CheckCatalogueFid(TextField(f, "name"), entry.storage, entry.fid);
        if (!places.emplace(entry.storage, entry.fid).second) throw std::runtime_error("two files with one fid");
        entry.generation = NumberField(f, "generation", 1);
        entry.type = TextField(f, "type", "tune");
        entry.codec = TextField(f, "codec", "mp3");
        entry.name = TextField(f, "name");
        entry.title = TextField(f, "title");
        entry.artist = TextField(f, "artist");
        entry.source = TextField(f, "source");
        entry.directory = TextField(f, "directory");
        entry.genre = TextField(f, "genre");
        entry.duration_ms = NumberField(f, "duration_ms", 0);
        if (f.contains("content")) {
          const std::string text = f.at("content").get<std::string>();
          entry.content.assign(text.begin(), text.end());
        } else if (f.contains("content_file")) {
          const std::string bytes = ReadHostFile(f.at("content_file").get<std::string>());
          entry.content.assign(bytes.begin(), bytes.end());
        } else {
          entry.content.resize(NumberField(f, "size", 0));
          // Filler that is the same on every run: 3, 10, 17 and so on, repeating after 256 bytes.
          for (size_t i = 0; i < entry.content.size(); ++i) entry.content[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        for (const nlohmann::json& item : f.value("playlist", nlohmann::json::array())) {
          // Each entry is a pair of numbers; a shorter one makes at() throw, which is reported as
          // a bad configuration.
          entry.playlist.emplace_back(item.at(0).get<uint32_t>(), item.at(1).get<uint32_t>());
        }
        if (personality.disk_database) {
          player->AddFile(MakeGraniteFile(entry));
          // These files take neither the Latin-1 step nor a place in the catalogue.
          continue;
        }
        if (latin) {  // the player keeps its texts in Latin-1
          // Done before the file is built and noted for the catalogue, so that both carry the same
          // bytes.
          entry.utf8 = false;
          for (std::string* text : {&entry.name, &entry.title, &entry.artist, &entry.source, &entry.directory}) {
            *text = LatinFromUTF8(*text);
          }
        }
        player->AddFile(MakeFlashFile(entry));
        catalogued.push_back(entry);
      }
      // Built after the loop, since the catalogue covers all files. Without files no database is
      // set.
      if (catalogue && !catalogued.empty()) {
        std::vector<uint8_t> image = SlateCatalogue(catalogued);
        if (image.empty()) throw std::runtime_error("the catalogue cannot be built");
        player->SetDatabase(std::move(image));
      }
      // Copied into this list first, because the next line moves the pointer away.
      players.push_back(player);
      devices.all.push_back(std::move(player));
    }
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("bad emulator configuration: ") + e.what());
  } catch (const std::logic_error& e) {
    // Catches stoul's invalid_argument and out_of_range. The runtime errors thrown above pass by
    // both handlers with their own text.
    throw std::runtime_error(std::string("bad emulator configuration: ") + e.what());
  }
  return devices;
}

// Returns an empty list and installs nothing when the variable is unset or empty. Mass-storage
// players are installed too, but they are neither in the result nor in the state folder.
std::vector<std::shared_ptr<EmulatedPlayer>> InstallEmulatedPlayersFromEnvironment(bool fresh) {
  const char* file = std::getenv(kEmulatorVariable);
  if (!file || !*file) return {};
  EmulatedDevices devices = LoadEmulatorDevices(ReadHostFile(file));
  const char* state = std::getenv(kEmulatorStateVariable);
  std::shared_ptr<EmulatorStateFolder>& folder = InstalledStateFolder();
  // Drops the folder of an earlier call, so that a run without one does not save into it.
  folder.reset();
  // The environment's folder wins over the configuration's "keep_state".
  if (state && *state) {
    folder = std::make_shared<EmulatorStateFolder>(state);
  } else if (!devices.keep_state.empty()) {
    folder = std::make_shared<EmulatorStateFolder>(UserDataStateFolder(devices.keep_state));
  }
  if (folder) {
    // The order counts: old state is removed before Restore could read it, the players take up
    // what is kept before their changes are saved, and only then does the library get to see them.
    if (fresh) folder->Remove();
    folder->Restore(devices.players);
    folder->SaveEveryChange(devices.players);
  }
  InstallEmulatedDevices(devices.all);
  return devices.players;
}

void SaveEmulatorStateToEnvironment(const std::vector<std::shared_ptr<EmulatedPlayer>>& players) {
  // Does nothing when the last install chose no folder.
  if (const std::shared_ptr<EmulatorStateFolder>& folder = InstalledStateFolder()) folder->Save(players);
}

}  // namespace oru_test
