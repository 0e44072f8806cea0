#include "testsupport/oru/emulated_hardware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "orulib/base/text.h"
#include "orulib/device/timeval.h"
#include "orulib/msc/usb_block_device.h"
#include "testsupport/oru/personalities.h"

namespace oru_test {

using namespace oru;

namespace {

constexpr uint32_t kMaxTransfer = 65536;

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

int IntField(const nlohmann::json& j, const char* name, int fallback) {
  if (!j.contains(name)) return fallback;
  const nlohmann::json& v = j.at(name);
  if (!v.is_number_integer()) throw std::runtime_error(std::string("bad number in emulator faults: ") + name);
  return v.get<int>();
}

uint8_t CodeField(const nlohmann::json& v) {
  const uint32_t code = NumberValue(v, "control code");
  if (code > 0xFF) throw std::runtime_error("control code out of range in emulator faults");
  return static_cast<uint8_t>(code);
}

// The "faults" object of a player: the fields of EmulatorFaults by their names.
EmulatorFaults ParseFaults(const nlohmann::json& j) {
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
  if (j.contains("database_announced")) f.database_announced = NumberField(j, "database_announced", 0);
  f.database_write_refusals = IntField(j, "database_write_refusals", f.database_write_refusals);
  return f;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::vector<uint8_t> FromHex(const std::string& text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("bad hex text in emulator state");
  };
  if (text.size() % 2) throw std::runtime_error("bad hex text in emulator state");
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  return out;
}

std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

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
  if (r == ORU_E_TIMEOUT) OruSleep(std::max(timeout_ms, kMinimumTimeoutMs));
  return r;
}

OruResult EmulatedHardware::Send(const void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) {
  *count = 0;
  if (!open_) return ORU_E_HANDLE;
  const OruResult r = player_->BulkOut(static_cast<const uint8_t*>(buffer), std::min(size, kMaxTransfer), count);
  if (r == ORU_E_TIMEOUT) OruSleep(std::max(timeout_ms, kMinimumTimeoutMs));
  if (const uint32_t ms = player_->TakeWriteTime()) OruSleep(ms);
  return r;
}

std::unique_ptr<OruHardware> EmulatedHardware::Clone() { return std::make_unique<EmulatedHardware>(player_); }

OruResult EmulatedHardware::GetProductId(uint32_t* product_id) {
  *product_id = player_->ProductId();
  return ORU_S_OK;
}

OruResult EmulatedPlayerSource::EnumDevices(uint16_t product_id, UsbHardwareCallback& callback) {
  for (const auto& player : players_) {
    if (player->ProductId() != product_id || !player->IsPlugged()) continue;
    const OruResult r = callback.OnDevice(std::make_unique<EmulatedHardware>(player));
    if (OruFailed(r)) return r;
  }
  return ORU_S_OK;
}

void InstallEmulatedPlayers(std::vector<std::shared_ptr<EmulatedPlayer>> players) {
  InstallEmulatedDevices({players.begin(), players.end()});
}

void InstallEmulatedDevices(std::vector<std::shared_ptr<EmulatedUsbDevice>> devices) {
  SetHardwareSources({std::make_shared<EmulatedPlayerSource>(std::move(devices))});
}

std::vector<std::shared_ptr<EmulatedPlayer>> LoadEmulatorConfig(const std::string& json_text) {
  return LoadEmulatorDevices(json_text).players;
}

EmulatedDevices LoadEmulatorDevices(const std::string& json_text) {
  EmulatedDevices devices;
  std::vector<std::shared_ptr<EmulatedPlayer>>& players = devices.players;
  try {
    const nlohmann::json config = nlohmann::json::parse(json_text);
    for (const nlohmann::json& p : config.at("players")) {
      const uint32_t product_id = NumberField(p, "product_id", 0x500E);
      if (product_id > 0xFFFF) throw std::runtime_error("product id out of range");
      if (p.value("mass_storage", product_id == kMscProductId)) {
        if (p.contains("files")) throw std::runtime_error("a mass-storage player's files are on its image");
        auto disk = std::make_shared<EmulatedMscPlayer>(p.at("path").get<std::string>(),
                                                        p.at("image").get<std::string>(),
                                                        static_cast<uint16_t>(product_id));
        if (p.contains("device_info")) disk->SetInfoText(oru::kCustomDeviceInfo, p.at("device_info").get<std::string>());
        if (p.contains("write_pause_us")) disk->SetWritePause(p.at("write_pause_us").get<uint32_t>());
        devices.disk_players.push_back(disk);
        devices.all.push_back(disk);
        continue;
      }
      PlayerPersonality personality = PersonalityFor(static_cast<uint16_t>(product_id));
      personality.name = TextField(p, "name", personality.name);
      personality.cluster_size = NumberField(p, "cluster_size", personality.cluster_size);
      personality.block_ms = NumberField(p, "block_ms", personality.block_ms);
      const nlohmann::json sizes = p.value("storage_sizes", nlohmann::json::array());
      if (sizes.size() > personality.storages.size()) throw std::runtime_error("more storage sizes than storages");
      for (size_t i = 0; i < sizes.size(); ++i) personality.storages[i].size_bytes = sizes[i].get<uint32_t>();
      const bool latin = !(personality.capability_flags & 0x4000) && !personality.disk_database;
      const bool catalogue = personality.system_storage >= 0;
      auto player = std::make_shared<EmulatedPlayer>(p.at("path").get<std::string>(), personality);
      if (p.contains("faults")) player->SetFaults(ParseFaults(p.at("faults")));
      std::vector<FileEntry> catalogued;
      std::set<std::pair<uint16_t, uint32_t>> places;
      for (const nlohmann::json& f : p.value("files", nlohmann::json::array())) {
        FileEntry entry;
        entry.storage = static_cast<uint16_t>(NumberField(f, "storage", 0));
        if (entry.storage >= personality.storages.size()) throw std::runtime_error("no such storage");
        entry.fid = NumberField(f, "fid", 0);
        if (entry.fid == 0 && !personality.disk_database) throw std::runtime_error("a file needs a fid above 0");
        if (!places.emplace(entry.storage, entry.fid).second) throw std::runtime_error("two files with one fid");
        entry.generation = NumberField(f, "generation", 1);
        entry.type = TextField(f, "type", "tune");
        entry.codec = TextField(f, "codec", "mp3");
        entry.name = TextField(f, "name");
        entry.title = TextField(f, "title");
        entry.artist = TextField(f, "artist");
        entry.source = TextField(f, "source");
        entry.directory = TextField(f, "directory");
        entry.duration_ms = NumberField(f, "duration_ms", 0);
        if (f.contains("content")) {
          const std::string text = f.at("content").get<std::string>();
          entry.content.assign(text.begin(), text.end());
        } else if (f.contains("content_file")) {
          const std::string bytes = ReadWhole(f.at("content_file").get<std::string>().c_str());
          entry.content.assign(bytes.begin(), bytes.end());
        } else {
          entry.content.resize(NumberField(f, "size", 0));
          for (size_t i = 0; i < entry.content.size(); ++i) entry.content[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        for (const nlohmann::json& item : f.value("playlist", nlohmann::json::array())) {
          entry.playlist.emplace_back(item.at(0).get<uint32_t>(), item.at(1).get<uint32_t>());
        }
        if (personality.disk_database) {
          player->AddFile(MakeGraniteFile(entry));
          continue;
        }
        if (latin) {  // the player keeps its texts in Latin-1
          entry.utf8 = false;
          for (std::string* text : {&entry.name, &entry.title, &entry.artist, &entry.source, &entry.directory}) {
            *text = LatinFromUTF8(*text);
          }
        }
        player->AddFile(MakeFlashFile(entry));
        catalogued.push_back(entry);
      }
      if (catalogue && !catalogued.empty()) {
        std::vector<uint8_t> image = SlateCatalogue(catalogued);
        if (image.empty()) throw std::runtime_error("the catalogue cannot be built");
        player->SetDatabase(std::move(image));
      }
      players.push_back(player);
      devices.all.push_back(std::move(player));
    }
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("bad emulator configuration: ") + e.what());
  } catch (const std::logic_error& e) {
    throw std::runtime_error(std::string("bad emulator configuration: ") + e.what());
  }
  return devices;
}

std::string SaveEmulatorState(const std::vector<std::shared_ptr<EmulatedPlayer>>& players) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& player : players) {
    const EmulatedPlayerState state = player->SaveState();
    nlohmann::json files = nlohmann::json::array();
    for (const EmulatedFile& file : state.files) {
      files.push_back({{"storage", file.storage},
                       {"descriptor", Hex(file.descriptor.data(), file.descriptor.size())},
                       {"content", Hex(file.content.data(), file.content.size())}});
    }
    nlohmann::json p = {{"path", player->Path()},
                        {"files", files},
                        {"prefs", Hex(state.prefs.data(), state.prefs.size())},
                        {"clock", state.clock}};
    if (state.database) p["database"] = Hex(state.database->data(), state.database->size());
    all.push_back(p);
  }
  return nlohmann::json{{"players", all}}.dump(1);
}

void RestoreEmulatorState(const std::string& json_text, const std::vector<std::shared_ptr<EmulatedPlayer>>& players) {
  try {
    const nlohmann::json saved = nlohmann::json::parse(json_text);
    for (const nlohmann::json& p : saved.at("players")) {
      const std::string path = p.at("path").get<std::string>();
      const auto player = std::find_if(players.begin(), players.end(),
                                       [&](const auto& candidate) { return candidate->Path() == path; });
      if (player == players.end()) continue;  // no longer configured
      EmulatedPlayerState state;
      for (const nlohmann::json& f : p.at("files")) {
        EmulatedFile file;
        file.storage = f.at("storage").get<uint16_t>();
        const std::vector<uint8_t> descriptor = FromHex(f.at("descriptor").get<std::string>());
        if (descriptor.size() != file.descriptor.size()) throw std::runtime_error("bad descriptor in emulator state");
        std::copy(descriptor.begin(), descriptor.end(), file.descriptor.begin());
        file.content = FromHex(f.at("content").get<std::string>());
        state.files.push_back(std::move(file));
      }
      const std::vector<uint8_t> prefs = FromHex(p.at("prefs").get<std::string>());
      if (prefs.size() != state.prefs.size()) throw std::runtime_error("bad preferences in emulator state");
      std::copy(prefs.begin(), prefs.end(), state.prefs.begin());
      state.clock = p.at("clock").get<uint32_t>();
      if (p.contains("database")) state.database = FromHex(p.at("database").get<std::string>());
      (*player)->RestoreState(std::move(state));
    }
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("bad emulator state: ") + e.what());
  }
}

std::vector<std::shared_ptr<EmulatedPlayer>> InstallEmulatedPlayersFromEnvironment() {
  const char* file = std::getenv(kEmulatorVariable);
  if (!file || !*file) return {};
  EmulatedDevices devices = LoadEmulatorDevices(ReadWhole(file));
  const char* state = std::getenv(kEmulatorStateVariable);
  if (state && *state && std::ifstream(state).good()) RestoreEmulatorState(ReadWhole(state), devices.players);
  InstallEmulatedDevices(devices.all);
  return devices.players;
}

void SaveEmulatorStateToEnvironment(const std::vector<std::shared_ptr<EmulatedPlayer>>& players) {
  const char* state = std::getenv(kEmulatorStateVariable);
  if (!state || !*state) return;
  const std::string text = SaveEmulatorState(players);
  const std::string part = std::string(state) + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + part);
  }
  if (std::rename(part.c_str(), state) != 0) throw std::runtime_error(std::string("cannot write ") + state);
}

}  // namespace oru_test
